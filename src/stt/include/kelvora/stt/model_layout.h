#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kelvora::stt {

// The ggml file format's fixed numbers, spelled out here so that the model
// check needs no part of ggml itself (the fuzz build has none).
inline constexpr std::uint32_t kModelFileMagic = 0x67676d6c;  // "ggml"
inline constexpr std::int32_t kQntVersionFactor = 1000;

// Tensor element types, by their ids in the file.
namespace tensor_type {
inline constexpr std::int32_t kF32 = 0, kF16 = 1, kQ4_0 = 2, kQ4_1 = 3, kQ5_0 = 6, kQ5_1 = 7, kQ8_0 = 8, kQ8_1 = 9,
                              kQ2_K = 10, kQ3_K = 11, kQ4_K = 12, kQ5_K = 13, kQ6_K = 14, kQ8_K = 15;
}

// How a tensor type packs its elements: block_size elements take block_bytes.
struct TypeLayout {
  std::int64_t block_size;
  std::uint64_t block_bytes;
};

// The layout of a type a whisper.cpp model file may hold, or nothing.
std::optional<TypeLayout> type_layout(std::int32_t type);

// The eleven header fields of a whisper.cpp ggml model file, in file order.
struct ModelHparams {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  std::int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

struct TensorLayout {
  std::int32_t type;  // a tensor_type id
  int n_dims;
  std::int64_t ne[4];
};

// The type of the large weight matrices for a header's ftype, or nothing for
// an ftype whisper.cpp models do not use (ggml aborts on unknown ones).
std::optional<std::int32_t> weight_type(std::int32_t ftype);

// Every tensor whisper.cpp creates for these dimensions, by name, with the
// type and shape the file must give it. weight_type(h.ftype) must exist.
std::map<std::string, TensorLayout> expected_tensors(const ModelHparams& h);

// Bytes a tensor of this layout occupies in the file.
std::uint64_t tensor_bytes(const TensorLayout& tensor);

}  // namespace kelvora::stt
