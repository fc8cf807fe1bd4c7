// Writes whisper.cpp ggml model files with seeded pseudo-random weights, for
// tests and benchmarks on machines that cannot download a real model.
//
//   kelvora-modelgen tiny|mini SEED OUTPUT
//
// tiny: the tiny multilingual model's exact dimensions (benchmarks).
// mini: the smallest shape the library loads and runs (fast tests).
//
// Both decoders are steered to spell fixed sentences that depend on whether
// the audio is silent and on the language token (see weights.cpp and
// kelvora/stt/test_model_text.h).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <ggml.h>

#include <kelvora/common/utf8.h>
#include "mel_filters.h"
#include <kelvora/stt/model_layout.h>
#include "weights.h"

namespace {

using kelvora::stt::ModelHparams;
using kelvora::stt::TensorLayout;
namespace mg = kelvora::modelgen;

constexpr std::int32_t kNVocab = 51865;
constexpr std::int32_t kFileVocab = 50257;  // byte-level entries stored in the file

ModelHparams shape(std::string_view name) {
  if (name == "tiny") return {kNVocab, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
  if (name == "mini") return {kNVocab, 1500, 16, 2, 1, 448, 16, 2, 1, 80, 1};
  return {};
}

class ModelWriter {
 public:
  explicit ModelWriter(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }

  template <typename T>
  void put(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_bytes(std::string_view bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

  void tensor(const std::string& name, const TensorLayout& layout, const std::vector<float>& values) {
    put<std::int32_t>(layout.n_dims);
    put<std::int32_t>(static_cast<std::int32_t>(name.size()));
    put<std::int32_t>(layout.type);
    for (int d = 0; d < layout.n_dims; ++d) put<std::int32_t>(static_cast<std::int32_t>(layout.ne[d]));
    put_bytes(name);
    if (layout.type == GGML_TYPE_F16) {
      std::vector<ggml_fp16_t> half(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) half[i] = ggml_fp32_to_fp16(values[i]);
      out_.write(reinterpret_cast<const char*>(half.data()),
                 static_cast<std::streamsize>(half.size() * sizeof(ggml_fp16_t)));
    } else {
      out_.write(reinterpret_cast<const char*>(values.data()),
                 static_cast<std::streamsize>(values.size() * sizeof(float)));
    }
  }

 private:
  std::ofstream out_;
};

bool write_model(const ModelHparams& h, std::uint64_t seed, const std::filesystem::path& path) {
  ModelWriter out(path);
  if (!out.ok()) return false;
  out.put<std::uint32_t>(GGML_FILE_MAGIC);
  for (std::int32_t field : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
                             h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
    out.put(field);
  }
  out.put<std::int32_t>(h.n_mels);
  out.put<std::int32_t>(mg::kMelFftBins);
  for (float w : mg::slaney_mel_filters(h.n_mels)) out.put(w);

  out.put<std::int32_t>(kFileVocab);
  for (std::int32_t id = 0; id < kFileVocab; ++id) {
    const std::string entry = mg::vocabulary_entry(id);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(entry.size()));
    out.put_bytes(entry);
  }

  mg::Rng rng(seed);
  for (const auto& [name, tensor] : kelvora::stt::expected_tensors(h)) {
    out.tensor(name, tensor, mg::tensor_values(name, tensor, h, rng));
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
  const std::filesystem::path out = kelvora::path_of_utf8(kelvora::utf8_arguments(argc, argv)[3]);
  // Written beside and renamed, so a reader never sees half a model.
  std::filesystem::path partial = out;
  partial += ".partial";
  if (!write_model(shape(argv[1]), seed, partial)) {
    std::fprintf(stderr, "modelgen: cannot write %s\n", kelvora::utf8_of(partial).c_str());
    return 1;
  }
  std::filesystem::rename(partial, out);
  return 0;
}
