#pragma once
#include <cstdint>

namespace kelvora::modelgen {

// The IEEE half-precision bits nearest to value, ties to even (as ggml's own
// conversion rounds); infinities stay infinite, NaN becomes the quiet NaN.
std::uint16_t half_bits(float value);

}  // namespace kelvora::modelgen
