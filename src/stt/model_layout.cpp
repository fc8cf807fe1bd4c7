#include "stt/model_layout.h"

namespace kelvora::stt {

std::optional<ggml_type> weight_type(std::int32_t ftype) {
    if (ftype < 0) return std::nullopt;
    switch (ftype % GGML_QNT_VERSION_FACTOR) {
        case GGML_FTYPE_ALL_F32: return GGML_TYPE_F32;
        case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
        case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
        case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
        case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
        case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
        case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
        case GGML_FTYPE_MOSTLY_Q2_K: return GGML_TYPE_Q2_K;
        case GGML_FTYPE_MOSTLY_Q3_K: return GGML_TYPE_Q3_K;
        case GGML_FTYPE_MOSTLY_Q4_K: return GGML_TYPE_Q4_K;
        case GGML_FTYPE_MOSTLY_Q5_K: return GGML_TYPE_Q5_K;
        case GGML_FTYPE_MOSTLY_Q6_K: return GGML_TYPE_Q6_K;
        default: return std::nullopt;
    }
}

std::map<std::string, TensorSpec> expected_tensors(const ModelHparams& h) {
    const ggml_type w = weight_type(h.ftype).value_or(GGML_TYPE_F32);
    const ggml_type conv = w == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const ggml_type f32 = GGML_TYPE_F32;
    const std::int64_t s = h.n_audio_state;

    std::map<std::string, TensorSpec> t;
    auto add1 = [&](const std::string& name, ggml_type type, std::int64_t ne0) {
        t[name] = TensorSpec{type, 1, {ne0, 1, 1, 1}};
    };
    auto add2 = [&](const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1) {
        t[name] = TensorSpec{type, 2, {ne0, ne1, 1, 1}};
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
        add2(p + attn + ".key.weight", w, s, s);
        add2(p + attn + ".value.weight", w, s, s);
        add1(p + attn + ".value.bias", f32, s);
        add2(p + attn + ".out.weight", w, s, s);
        add1(p + attn + ".out.bias", f32, s);
    };

    add2("encoder.positional_embedding", f32, s, h.n_audio_ctx);
    t["encoder.conv1.weight"] = TensorSpec{conv, 3, {3, h.n_mels, s, 1}};
    add2("encoder.conv1.bias", f32, 1, s);
    t["encoder.conv2.weight"] = TensorSpec{conv, 3, {3, s, s, 1}};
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

std::uint64_t tensor_bytes(const TensorSpec& spec) {
    return ggml_row_size(spec.type, spec.ne[0]) * static_cast<std::uint64_t>(spec.ne[1] * spec.ne[2] * spec.ne[3]);
}

}  // namespace kelvora::stt
