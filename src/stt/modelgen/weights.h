#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kelvora/stt/model_layout.h>

namespace kelvora::modelgen {

// splitmix64: same stream on every platform and compiler.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  float uniform() {  // in [-1, 1)
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<float>(z >> 40) * (2.0f / 16777216.0f) - 1.0f;
  }

 private:
  std::uint64_t state_;
};

// The values of one tensor of a test model, row-major with ne[0] fastest.
std::vector<float> tensor_values(const std::string& name, const stt::TensorLayout& tensor, const stt::ModelHparams& h,
                                 Rng& rng);

// The vocabulary entry stored for a token id.
std::string vocabulary_entry(std::int32_t id);

}  // namespace kelvora::modelgen
