// The converter's readers of the hub's checkpoint over any bytes: the first
// eight are the size of the data the header's spans must lie in, the rest
// is the safetensors header's JSON, and also a vocabulary entry to decode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_level.h"
#include "safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(std::uint64_t)) return 0;
  std::uint64_t data_size = 0;
  std::memcpy(&data_size, data, sizeof data_size);
  const std::string_view text(reinterpret_cast<const char*>(data) + sizeof data_size, size - sizeof data_size);
  (void)kelvora::modelgen::parse_safetensors_header(text, data_size);
  (void)kelvora::modelgen::byte_level_bytes(text);
  return 0;
}
