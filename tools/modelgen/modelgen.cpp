// Writes whisper.cpp ggml model files with seeded pseudo-random weights, for
// tests and benchmarks on machines that cannot download a real model.
//
//   kelvora-modelgen tiny|mini SEED OUTPUT
//
// tiny: the tiny multilingual model's exact dimensions (benchmarks).
// mini: the smallest shape the library loads and runs (fast tests).
//
// Both decoders are wired to ignore the audio: every residual branch of the
// decoder writes zeros, so the final layer sees only the token and position
// embeddings, and those are laid out so that position p predicts the p-th
// token of "<|0.00|> Kelvora deneme kaydı.<|30.00|>". The encoder is random.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <ggml.h>

#include "mel_filters.h"
#include "stt/model_layout.h"
#include "test_model_text.h"

namespace {

using kelvora::stt::ModelHparams;
using kelvora::stt::TensorSpec;
namespace mg = kelvora::modelgen;

constexpr std::int32_t N_VOCAB = 51865;
constexpr std::int32_t FILE_VOCAB = 50257;  // byte-level entries stored in the file
constexpr std::int32_t TOKEN_BEG = 50364;   // <|0.00|> in the multilingual vocabulary
constexpr std::int32_t TOKEN_LAST_TS = TOKEN_BEG + 1500;  // <|30.00|>
constexpr int FIRST_PREDICTING_POSITION = 2;  // the last prompt token: <|transcribe|>

constexpr float POSITION_AMPLITUDE = 8.0f;
constexpr float TOKEN_AMPLITUDE = 1.0f;
constexpr float FINAL_NORM_GAIN = 10.0f;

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

ModelHparams shape(std::string_view name) {
    if (name == "tiny") return {N_VOCAB, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
    if (name == "mini") return {N_VOCAB, 1500, 16, 2, 1, 448, 16, 2, 1, 80, 1};
    return {};
}

std::vector<std::int32_t> steered_sequence() {
    std::vector<std::int32_t> seq{TOKEN_BEG};
    for (std::size_t k = 0; k < mg::TEST_MODEL_WORDS.size(); ++k) {
        seq.push_back(mg::TEST_MODEL_FIRST_WORD_ID + static_cast<std::int32_t>(k));
    }
    seq.push_back(TOKEN_LAST_TS);
    return seq;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Values of one tensor, row-major with ne[0] fastest.
std::vector<float> tensor_values(const std::string& name, const TensorSpec& spec, Rng& rng) {
    const auto count = static_cast<std::size_t>(spec.ne[0] * spec.ne[1] * spec.ne[2] * spec.ne[3]);
    const auto state = static_cast<std::size_t>(spec.ne[0]);
    std::vector<float> v(count, 0.0f);
    const bool decoder = name.starts_with("decoder.");

    if (name == "decoder.token_embedding.weight" || name == "decoder.positional_embedding") {
        const bool tokens = name == "decoder.token_embedding.weight";
        // Small noise off the steering dimensions keeps the layer norms well-conditioned.
        const std::vector<std::int32_t> seq = steered_sequence();
        for (std::size_t i = 0; i < count; ++i) {
            v[i] = (i % state) < seq.size() ? 0.0f : 0.01f * rng.uniform();
        }
        for (std::size_t k = 0; k < seq.size(); ++k) {
            // Dimension k marks "position 2+k" in the position table and
            // "the token to emit there" in the token table.
            const std::size_t row = tokens ? static_cast<std::size_t>(seq[k]) : FIRST_PREDICTING_POSITION + k;
            v[row * state + k] = tokens ? TOKEN_AMPLITUDE : POSITION_AMPLITUDE;
        }
        return v;
    }
    if (name == "decoder.ln.weight") {
        v.assign(count, FINAL_NORM_GAIN);
        return v;
    }
    // The decoder's residual branches end in these projections; zero makes
    // the text independent of the audio.
    if (decoder && (ends_with(name, "attn.out.weight") || ends_with(name, "mlp.2.weight"))) {
        return v;
    }
    if (ends_with(name, "ln.weight") || ends_with(name, "ln_post.weight")) {
        v.assign(count, 1.0f);
        return v;
    }
    if (ends_with(name, ".bias")) {
        return v;
    }
    // Weights scaled by fan-in so activations stay near unit size.
    const std::size_t fan_in = spec.n_dims == 3 ? static_cast<std::size_t>(spec.ne[0] * spec.ne[1]) : state;
    const float scale = 1.0f / std::sqrt(static_cast<float>(fan_in));
    for (float& x : v) x = scale * rng.uniform();
    return v;
}

class ModelWriter {
public:
    explicit ModelWriter(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(out_); }

    template <typename T>
    void put(T value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void put_bytes(std::string_view bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

    void tensor(const std::string& name, const TensorSpec& spec, const std::vector<float>& values) {
        put<std::int32_t>(spec.n_dims);
        put<std::int32_t>(static_cast<std::int32_t>(name.size()));
        put<std::int32_t>(spec.type);
        for (int d = 0; d < spec.n_dims; ++d) put<std::int32_t>(static_cast<std::int32_t>(spec.ne[d]));
        put_bytes(name);
        if (spec.type == GGML_TYPE_F16) {
            std::vector<ggml_fp16_t> half(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) half[i] = ggml_fp32_to_fp16(values[i]);
            out_.write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(half.size() * sizeof(ggml_fp16_t)));
        } else {
            out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
        }
    }

private:
    std::ofstream out_;
};

std::string vocabulary_entry(std::int32_t id) {
    for (std::size_t k = 0; k < mg::TEST_MODEL_WORDS.size(); ++k) {
        if (id == mg::TEST_MODEL_FIRST_WORD_ID + static_cast<std::int32_t>(k)) return std::string(mg::TEST_MODEL_WORDS[k]);
    }
    // The first 256 entries are the single bytes (so " " exists); the rest
    // only need to be distinct.
    if (id < 256) return std::string(1, static_cast<char>(id));
    return "[tok" + std::to_string(id) + "]";
}

bool write_model(const ModelHparams& h, std::uint64_t seed, const std::filesystem::path& path) {
    ModelWriter out(path);
    if (!out.ok()) return false;
    out.put<std::uint32_t>(GGML_FILE_MAGIC);
    for (std::int32_t field : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer,
                               h.n_text_ctx, h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
        out.put(field);
    }
    out.put<std::int32_t>(h.n_mels);
    out.put<std::int32_t>(mg::MEL_FFT_BINS);
    for (float w : mg::slaney_mel_filters(h.n_mels)) out.put(w);

    out.put<std::int32_t>(FILE_VOCAB);
    for (std::int32_t id = 0; id < FILE_VOCAB; ++id) {
        const std::string entry = vocabulary_entry(id);
        out.put<std::uint32_t>(static_cast<std::uint32_t>(entry.size()));
        out.put_bytes(entry);
    }

    Rng rng(seed);
    for (const auto& [name, spec] : kelvora::stt::expected_tensors(h)) {
        out.tensor(name, spec, tensor_values(name, spec, rng));
    }
    return out.ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || shape(argv[1]).n_vocab == 0) {
        std::fprintf(stderr, "usage: %s tiny|mini SEED OUTPUT\n", argv[0]);
        return 2;
    }
    const std::uint64_t seed = std::stoull(argv[2]);
    const std::filesystem::path out = argv[3];
    // Written beside and renamed, so a reader never sees half a model.
    const std::filesystem::path partial = out.string() + ".partial";
    if (!write_model(shape(argv[1]), seed, partial)) {
        std::fprintf(stderr, "modelgen: cannot write %s\n", partial.c_str());
        return 1;
    }
    std::filesystem::rename(partial, out);
    return 0;
}
