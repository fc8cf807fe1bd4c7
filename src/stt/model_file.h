#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include <kelvora/common/result.h>

namespace kelvora::stt {

// A model file mapped read-only, so that its bytes are read from disk once
// and both the structure check and whisper.cpp work on the same memory. The
// mapping starts empty: the check reads only the headers it walks, so a file
// refused for its header costs a few pages, whatever size it claims.
class MappedModelFile {
 public:
  MappedModelFile() = default;
  MappedModelFile(void* address, std::size_t size) : address_(address), size_(size) {}
  MappedModelFile(MappedModelFile&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedModelFile& operator=(MappedModelFile&& other) noexcept {
    if (this != &other) {
      MappedModelFile old(std::move(*this));
      address_ = std::exchange(other.address_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  MappedModelFile(const MappedModelFile&) = delete;
  MappedModelFile& operator=(const MappedModelFile&) = delete;
  ~MappedModelFile();

  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(address_), size_}; }

  // Reads the whole file in ahead, once it has passed the check: one pass of
  // read-ahead is cheaper than a page fault for each 4 KiB as whisper.cpp
  // copies. Only a hint; the bytes are there either way.
  void populate() const;

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

// Maps the model file. Only a regular file is opened: a FIFO would block the
// open (and start-up with it) until a writer came, a directory or device is
// no model. The error says why, for the diagnostic line.
Result<MappedModelFile> map_model_file(const std::filesystem::path& path);

}  // namespace kelvora::stt
