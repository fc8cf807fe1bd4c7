/*
 * Runs the model check over fuzzer-supplied bytes and discards its verdict; only crashes matter.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include <kelvora/stt/model_check.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  (void)kelvora::stt::find_model_fault(bytes);
  return 0;
}
