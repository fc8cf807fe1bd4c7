#pragma once
// The safetensors checkpoint format: an 8-byte little-endian header length,
// a JSON header naming each tensor's dtype, shape and byte span, then the
// tensors' bytes.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/common/result.h>

namespace kelvora::modelgen {

struct SafetensorsEntry {
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::uint64_t begin = 0, end = 0;  // within the data that follows the header
};

using SafetensorsIndex = std::map<std::string, SafetensorsEntry>;

// The tensors a header names (its "__metadata__" left out). Refuses a header
// that is not a JSON object of such entries, a span outside data_size bytes,
// and a span whose size is not the shape's element count times the dtype's
// size (F32, F16 and BF16 are known).
Result<SafetensorsIndex> parse_safetensors_header(std::string_view header, std::uint64_t data_size);

}  // namespace kelvora::modelgen
