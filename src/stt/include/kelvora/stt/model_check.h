#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvora::stt {

// Walks the bytes of a whisper.cpp ggml model file the way the library's
// loader will and reports the first structural fault (header, mel filters,
// vocabulary, each tensor's header and size, missing or trailing data), or
// nothing when the file is sound. whisper.cpp accepts truncated or short
// files and aborts later, so a file is checked before it is handed over.
std::optional<std::string> find_model_fault(std::span<const std::byte> model);

// Where the check reads the file from, front to back, never past its end.
class ModelReader {
 public:
  virtual ~ModelReader() = default;
  virtual std::uint64_t remaining() const = 0;
  virtual bool read_bytes(void* out, std::uint64_t n) = 0;
  virtual bool skip(std::uint64_t n) = 0;

  template <typename T>
  bool read(T& value) {
    return read_bytes(&value, sizeof value);
  }
};

// The same check over any reader; the speech benchmark reads through a stream
// to time the old two-pass load.
std::optional<std::string> find_model_fault(ModelReader& in);

}  // namespace kelvora::stt
