// The guard over any text a model could give: each line of the input is one
// segment. Whatever the bytes, judging ends, the words are valid UTF-8 and
// never empty, and a known invention always has words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/stt/segment_text.h>
#include <kelvora/stt/speech_guard.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<kelvora::stt::RecognisedSegment> segments;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    segments.push_back({std::string(input.substr(start, end - start))});
    start = end + 1;
  }
  const std::vector<bool> kept = kelvora::stt::judge_segments(segments);
  if (kept.size() != segments.size()) std::abort();
  for (const auto& segment : segments) {
    for (const std::string& word : kelvora::stt::spoken_words(segment.text)) {
      if (word.empty() || !kelvora::stt::is_valid_utf8(word)) std::abort();
    }
    if (kelvora::stt::is_known_invention(segment.text) && kelvora::stt::spoken_words(segment.text).empty())
      std::abort();
  }
  return 0;
}
