// Model file headers of any shape: the test-model check must answer without
// reading out of bounds or looping.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <kelvora/stt/model_origin.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  (void)kelvora::stt::is_generated_test_model(in);
  return 0;
}
