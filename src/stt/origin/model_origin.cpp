/*
 * Recognises a generated test model by its vocabulary and words the line that says which model is
 * in use. The path overload turns away anything but a regular file and passes the open stream to
 * the other overload, which walks the header, the mel filters and the vocabulary in file order up
 * to one telling entry. A short read or a value out of range gives false, so a damaged file counts
 * as no test model.
 */
#include <kelvora/stt/model_origin.h>

#include <cstdint>
#include <fstream>
#include <string_view>

#include <kelvora/stt/test_model_text.h>

namespace kelvora::stt {

namespace {

// Caps an entry at 65536 bytes, so a corrupt length cannot ask for gigabytes when the string is
// allocated.
constexpr std::uint32_t kMaxEntry = 1u << 16;

template <typename T>
bool read(std::istream& in, T& value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}

}  // namespace

bool is_generated_test_model(const std::filesystem::path& model_path) {
  // Anything but a regular file (a FIFO would block the open) is no test model.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_path, ec)) return false;
  std::ifstream in(model_path, std::ios::binary);
  return is_generated_test_model(in);
}

bool is_generated_test_model(std::istream& in) {
  // magic, eleven header fields, then the mel filters' two dimensions.
  std::int32_t fields[12];
  std::int32_t n_mel = 0;
  std::int32_t n_fft = 0;
  for (std::int32_t& f : fields) {
    if (!read(in, f)) return false;
  }
  if (!read(in, n_mel) || !read(in, n_fft) || n_mel <= 0 || n_fft <= 0 || n_mel > 1024 || n_fft > 4096) return false;
  // Widened before multiplying; 80 by 201 filter values skip 80 * 201 * 4 = 64320 bytes.
  if (!in.seekg(static_cast<std::streamoff>(n_mel) * n_fft * static_cast<std::streamoff>(sizeof(float)),
                std::ios::cur)) {
    return false;
  }

  std::int32_t n_vocab = 0;
  if (!read(in, n_vocab) || n_vocab <= modelgen::kTestModelFirstWordId) return false;
  for (std::int32_t id = 0; id <= modelgen::kTestModelFirstWordId; ++id) {
    std::uint32_t length = 0;
    if (!read(in, length) || length > kMaxEntry) return false;
    // Entries vary in length, so the earlier ones have to be walked to reach the one compared.
    if (id < modelgen::kTestModelFirstWordId) {
      if (!in.seekg(length, std::ios::cur)) return false;
      continue;
    }
    std::string entry(length, '\0');
    if (!in.read(entry.data(), length)) return false;
    return entry == modelgen::kTestModelWords[0];
  }
  return false;
}

std::string model_in_use_line(const std::filesystem::path& model_path) {
  std::string line = "kelvora: speech model: " + model_path.string();
  if (is_generated_test_model(model_path)) {
    line +=
        " is a generated TEST model: speech is NOT recognised, recordings come out as fixed test "
        "sentences (run models/download-tiny.sh, then rebuild, for the real model)";
  }
  return line;
}

}  // namespace kelvora::stt
