#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <whisper.h>

#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/live_words.h>
#include <kelvora/stt/segment_text.h>
#include <kelvora/stt/speech_guard.h>
#include <kelvora/stt/transcribe.h>

namespace kelvora::stt {

namespace {

bool cancelled(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using WorkingState = std::unique_ptr<whisper_state, StateFree>;

// The working state lives as long as the pass, so each pass after the first
// pays only for the recognition.
struct WhisperLivePass {
  WhisperContext context;
  std::shared_ptr<WorkingState> state = std::make_shared<WorkingState>();

  std::optional<std::string> operator()(std::vector<float> samples, std::uint32_t rate,
                                        const std::atomic<bool>& stop) const {
    if (!context) return std::nullopt;
    if (!*state) state->reset(whisper_init_state(context.get()));
    if (!*state) return std::nullopt;
    const std::vector<float> audio = prepare_audio(std::move(samples), rate);
    if (audio.empty()) return std::nullopt;
    whisper_full_params params = recognition_params();
    // Never more threads than this process may run on: they are only ever
    // given the processor time nobody else wants.
    params.n_threads = static_cast<int>(std::min(usable_processors(), 4u));
    void* flag = const_cast<std::atomic<bool>*>(&stop);
    params.abort_callback = cancelled;
    params.abort_callback_user_data = flag;
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* data) { return !cancelled(data); };
    params.encoder_begin_callback_user_data = flag;
    const int result =
        whisper_full_with_state(context.get(), state->get(), params, audio.data(), static_cast<int>(audio.size()));
    if (result != 0 || stop.load()) return std::nullopt;
    // The guard the note's text has: what it takes for invented is not shown
    // either. (One pass only: the note's transcription looks again behind a
    // caption, the live words wait for the next pass.)
    const std::vector<RecognisedSegment> segments = read_segments(*context, **state);
    const std::vector<bool> kept = judge_segments(segments);
    std::vector<std::string_view> texts;
    for (std::size_t k = 0; k < segments.size(); ++k) {
      if (kept[k]) texts.emplace_back(segments[k].text);
    }
    return join_segment_texts(texts);
  }
};

}  // namespace

LivePass whisper_live_pass(WhisperContext context) { return WhisperLivePass{std::move(context)}; }

}  // namespace kelvora::stt
