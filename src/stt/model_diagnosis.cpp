/*
 * Sorts a model file into one cause of failure, asking the path's status first, then trying to map
 * it, then running the structure check over the mapped bytes. CountingReader remembers whether
 * that check asked for bytes past the end, which separates a file cut short from a damaged one.
 */
#include <kelvora/stt/model_diagnosis.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>

#include <kelvora/stt/model_check.h>
#include "model_file.h"

namespace kelvora::stt {

namespace {

// The check's reader over the mapped bytes, noting whether the check ever
// wanted more than the file holds: the file is then cut short, not damaged.
class CountingReader final : public ModelReader {
 public:
  explicit CountingReader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t remaining() const override { return bytes_.size() - offset_; }
  bool read_bytes(void* out, std::uint64_t n) override {
    // Compares n with what is left instead of adding it to offset_, so a huge n cannot wrap round.
    // A refused read moves nothing.
    if (n > remaining()) return ran_out_ = true, false;
    std::memcpy(out, bytes_.data() + offset_, n);
    offset_ += n;
    return true;
  }
  bool skip(std::uint64_t n) override {
    if (n > remaining()) return ran_out_ = true, false;
    offset_ += n;
    return true;
  }
  bool ran_out() const { return ran_out_; }

 private:
  std::span<const std::byte> bytes_;
  std::uint64_t offset_ = 0;
  bool ran_out_ = false;
};

}  // namespace

ModelFileProblem diagnose_model_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before ec, which a missing path can set too; the other order would report it as
  // unreadable.
  if (status.type() == std::filesystem::file_type::not_found) return ModelFileProblem::kMissing;
  if (ec) return ModelFileProblem::kUnreadable;
  if (status.type() != std::filesystem::file_type::regular) return ModelFileProblem::kNotRegularFile;
  auto file = map_model_file(path);
  if (!file) return ModelFileProblem::kUnreadable;
  CountingReader reader(file.value().bytes());
  if (!find_model_fault(reader)) return ModelFileProblem::kNone;
  return reader.ran_out() ? ModelFileProblem::kCutShort : ModelFileProblem::kDamaged;
}

}  // namespace kelvora::stt
