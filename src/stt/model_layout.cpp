/*
 * Derives from a model header which tensors the file must hold, with their types and shapes, and
 * how many bytes each takes. weight_type turns the header's ftype into the type of the large
 * matrices, expected_tensors builds a map of names to layouts from it, and tensor_bytes sizes one
 * layout using the block table in type_layout. The functions share no state.
 */
#include <kelvora/stt/model_layout.h>

namespace kelvora::stt {

// Pairs elements per block with bytes per block, scales included: a Q4_0 block is 32 four-bit
// values (16 bytes) plus a 2-byte scale, so 18.
std::optional<TypeLayout> type_layout(std::int32_t type) {
  // K-quants pack 256 elements a block.
  switch (type) {
    case tensor_type::kF32:
      return TypeLayout{1, 4};
    case tensor_type::kF16:
      return TypeLayout{1, 2};
    case tensor_type::kQ4_0:
      return TypeLayout{32, 18};
    case tensor_type::kQ4_1:
      return TypeLayout{32, 20};
    case tensor_type::kQ5_0:
      return TypeLayout{32, 22};
    case tensor_type::kQ5_1:
      return TypeLayout{32, 24};
    case tensor_type::kQ8_0:
      return TypeLayout{32, 34};
    case tensor_type::kQ8_1:
      return TypeLayout{32, 36};
    case tensor_type::kQ2_K:
      return TypeLayout{256, 84};
    case tensor_type::kQ3_K:
      return TypeLayout{256, 110};
    case tensor_type::kQ4_K:
      return TypeLayout{256, 144};
    case tensor_type::kQ5_K:
      return TypeLayout{256, 176};
    case tensor_type::kQ6_K:
      return TypeLayout{256, 210};
    case tensor_type::kQ8_K:
      return TypeLayout{256, 292};
    default:
      return std::nullopt;
  }
}

std::optional<std::int32_t> weight_type(std::int32_t ftype) {
  // Without this test a negative multiple of the factor would leave remainder 0 and pass as F32.
  // For other values the remainder drops the quantisation version, so 2 and 2 + kQntVersionFactor
  // both mean Q4_0.
  if (ftype < 0) return std::nullopt;
  // File-wide ftype ids, which differ from the tensor type ids.
  switch (ftype % kQntVersionFactor) {
    case 0:
      return tensor_type::kF32;
    case 1:
      return tensor_type::kF16;
    case 2:
      return tensor_type::kQ4_0;
    case 3:
      return tensor_type::kQ4_1;
    case 7:
      return tensor_type::kQ8_0;
    case 8:
      return tensor_type::kQ5_0;
    case 9:
      return tensor_type::kQ5_1;
    case 10:
      return tensor_type::kQ2_K;
    case 11:
      return tensor_type::kQ3_K;
    case 12:
      return tensor_type::kQ4_K;
    case 13:
      return tensor_type::kQ5_K;
    case 14:
      return tensor_type::kQ6_K;
    default:
      return std::nullopt;
  }
}

// An encoder block adds 15 entries and a decoder block 24, beside 11 fixed ones: four layers of
// each give 11 + 60 + 96 = 167.
std::map<std::string, TensorLayout> expected_tensors(const ModelHparams& h) {
  const std::int32_t w = weight_type(h.ftype).value_or(tensor_type::kF32);
  // Convolution kernels are not quantised: they stay F16 for any weight type but F32.
  const std::int32_t conv = w == tensor_type::kF32 ? tensor_type::kF32 : tensor_type::kF16;
  const std::int32_t f32 = tensor_type::kF32;
  // This width sizes the decoder tensors too; n_text_state is not read, so the result fits only
  // headers where both are equal.
  const std::int64_t s = h.n_audio_state;

  // Iteration is in name order, and the model generator draws its random values in that order, so
  // a container with another order would change its output for a given seed.
  std::map<std::string, TensorLayout> t;
  // Unused dimensions are 1, not 0, so that tensor_bytes can multiply all of them.
  auto add1 = [&](const std::string& name, std::int32_t type, std::int64_t ne0) {
    t[name] = TensorLayout{type, 1, {ne0, 1, 1, 1}};
  };
  auto add2 = [&](const std::string& name, std::int32_t type, std::int64_t ne0, std::int64_t ne1) {
    t[name] = TensorLayout{type, 2, {ne0, ne1, 1, 1}};
  };
  auto add_mlp = [&](const std::string& p) {
    add1(p + "mlp_ln.weight", f32, s);
    add1(p + "mlp_ln.bias", f32, s);
    add2(p + "mlp.0.weight", w, s, 4 * s);
    add1(p + "mlp.0.bias", f32, 4 * s);
    add2(p + "mlp.2.weight", w, 4 * s, s);
    add1(p + "mlp.2.bias", f32, s);
  };
  auto add_attention = [&](const std::string& p, const std::string& attn) {
    add1(p + attn + "_ln.weight", f32, s);
    add1(p + attn + "_ln.bias", f32, s);
    add2(p + attn + ".query.weight", w, s, s);
    add1(p + attn + ".query.bias", f32, s);
    // The key projection is the one without a bias.
    add2(p + attn + ".key.weight", w, s, s);
    add2(p + attn + ".value.weight", w, s, s);
    add1(p + attn + ".value.bias", f32, s);
    add2(p + attn + ".out.weight", w, s, s);
    add1(p + attn + ".out.bias", f32, s);
  };

  add2("encoder.positional_embedding", f32, s, h.n_audio_ctx);
  t["encoder.conv1.weight"] = TensorLayout{conv, 3, {3, h.n_mels, s, 1}};
  add2("encoder.conv1.bias", f32, 1, s);
  t["encoder.conv2.weight"] = TensorLayout{conv, 3, {3, s, s, 1}};
  add2("encoder.conv2.bias", f32, 1, s);
  add1("encoder.ln_post.weight", f32, s);
  add1("encoder.ln_post.bias", f32, s);
  for (int i = 0; i < h.n_audio_layer; ++i) {
    const std::string p = "encoder.blocks." + std::to_string(i) + ".";
    add_mlp(p);
    add_attention(p, "attn");
  }
  add2("decoder.positional_embedding", f32, s, h.n_text_ctx);
  add2("decoder.token_embedding.weight", w, s, h.n_vocab);
  add1("decoder.ln.weight", f32, s);
  add1("decoder.ln.bias", f32, s);
  for (int i = 0; i < h.n_text_layer; ++i) {
    const std::string p = "decoder.blocks." + std::to_string(i) + ".";
    add_mlp(p);
    add_attention(p, "attn");
    add_attention(p, "cross_attn");
  }
  return t;
}

std::uint64_t tensor_bytes(const TensorLayout& tensor) {
  const TypeLayout layout = type_layout(tensor.type).value_or(TypeLayout{1, 0});
  // Blocks run along ne[0], which must be a multiple of the block size, as the division drops a
  // remainder. A Q4_0 tensor of 384 x 1536 has rows of 12 blocks, 216 bytes, and takes 331776
  // bytes. An unknown type gives 0.
  const std::uint64_t row = layout.block_bytes * static_cast<std::uint64_t>(tensor.ne[0] / layout.block_size);
  return row * static_cast<std::uint64_t>(tensor.ne[1] * tensor.ne[2] * tensor.ne[3]);
}

}  // namespace kelvora::stt
