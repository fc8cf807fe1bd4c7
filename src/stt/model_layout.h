#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <ggml.h>

namespace kelvora::stt {

// The eleven header fields of a whisper.cpp ggml model file, in file order.
struct ModelHparams {
    std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
    std::int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

struct TensorSpec {
    ggml_type type;
    int n_dims;
    std::int64_t ne[4];
};

// The type of the large weight matrices for a header's ftype, or nothing for
// an ftype whisper.cpp models do not use (ggml aborts on unknown ones).
std::optional<ggml_type> weight_type(std::int32_t ftype);

// Every tensor whisper.cpp creates for these dimensions, by name, with the
// type and shape the file must give it. weight_type(h.ftype) must exist.
std::map<std::string, TensorSpec> expected_tensors(const ModelHparams& h);

// Bytes a tensor of this spec occupies in the file.
std::uint64_t tensor_bytes(const TensorSpec& spec);

}  // namespace kelvora::stt
