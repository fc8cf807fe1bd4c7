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
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/common/utf8.h>
#include "mel_filters.h"
#include "model_writer.h"
#include <kelvora/stt/model_layout.h>
#include "weights.h"

namespace {

using kelvora::stt::ModelHparams;
namespace mg = kelvora::modelgen;

constexpr std::int32_t kNVocab = 51865;
constexpr std::int32_t kFileVocab = 50257;  // byte-level entries stored in the file

ModelHparams shape(std::string_view name) {
  if (name == "tiny") return {kNVocab, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
  if (name == "mini") return {kNVocab, 1500, 16, 2, 1, 448, 16, 2, 1, 80, 1};
  return {};
}

bool write_model(const ModelHparams& h, std::uint64_t seed, const std::filesystem::path& path) {
  mg::ModelWriter out(path);
  out.header(h);
  out.mel_filters(h.n_mels, mg::kMelFftBins, mg::slaney_mel_filters(h.n_mels));
  std::vector<std::string> vocabulary;
  for (std::int32_t id = 0; id < kFileVocab; ++id) vocabulary.push_back(mg::vocabulary_entry(id));
  out.vocabulary(vocabulary);
  mg::Rng rng(seed);
  for (const auto& [name, tensor] : kelvora::stt::expected_tensors(h)) {
    out.tensor(name, tensor, mg::tensor_values(name, tensor, h, rng));
  }
  return out.ok() && out.commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || shape(argv[1]).n_vocab == 0) {
    std::fprintf(stderr, "usage: %s tiny|mini SEED OUTPUT\n", argv[0]);
    return 2;
  }
  const std::uint64_t seed = std::stoull(argv[2]);
  const std::filesystem::path out = kelvora::path_of_utf8(kelvora::utf8_arguments(argc, argv)[3]);
  if (!write_model(shape(argv[1]), seed, out)) {
    std::fprintf(stderr, "modelgen: cannot write %s\n", kelvora::utf8_of(out).c_str());
    return 1;
  }
  return 0;
}
