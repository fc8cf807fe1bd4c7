// Converts the Hugging Face checkpoint of a Whisper model (openai/whisper-tiny:
// model.safetensors, config.json, vocab.json, added_tokens.json,
// preprocessor_config.json) to the ggml file whisper.cpp reads.
//
//   kelvora-convert-model CHECKPOINT_DIR OUTPUT
//
// The file is what whisper.cpp's loader expects (kelvora/stt/model_layout.h):
// the header from config.json with ftype 1 (f16); the mel filterbank,
// computed and held to the one the checkpoint's feature extractor stores; the
// byte-level vocabulary up to <|endoftext|> as raw bytes in id order
// (whisper.cpp numbers the special tokens itself, and the converter checks
// that the tokenizer puts them where it does); every tensor under
// whisper.cpp's name, matrices and convolutions in f16 and the rest in f32.
// The checkpoint's float32 weights are f16 values widened, so nothing is
// rounded, and the tensors are written in name order: the same checkpoint
// always gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <kelvora/common/result.h>
#include <kelvora/common/utf8.h>
#include <kelvora/stt/model_layout.h>
#include "byte_level.h"
#include "mel_filters.h"
#include "model_writer.h"
#include "safetensors.h"

namespace {

namespace fs = std::filesystem;
namespace mg = kelvora::modelgen;
using kelvora::Error;
using kelvora::failure;
using kelvora::Result;
using kelvora::stt::ModelHparams;
using kelvora::stt::TensorLayout;
using Json = nlohmann::json;

Result<Json> read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure("cannot read " + kelvora::utf8_of(path));
  Json json = Json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return failure(kelvora::utf8_of(path) + " is not a JSON object");
  return json;
}

Result<std::int32_t> get_int(const Json& json, const char* key) {
  if (!json.contains(key) || !json[key].is_number_integer()) return failure(std::string("config.json has no ") + key);
  return json[key].get<std::int32_t>();
}

Result<ModelHparams> read_hparams(const Json& config) {
  std::int32_t values[9];
  const char* keys[9] = {"vocab_size",
                         "max_source_positions",
                         "d_model",
                         "encoder_attention_heads",
                         "encoder_layers",
                         "max_target_positions",
                         "decoder_attention_heads",
                         "decoder_layers",
                         "num_mel_bins"};
  for (int i = 0; i < 9; ++i) {
    Result<std::int32_t> value = get_int(config, keys[i]);
    if (!value) return value.error();
    values[i] = *value;
  }
  // One width for both halves: Whisper's encoder and decoder share d_model.
  return ModelHparams{values[0], values[1], values[2], values[3], values[4],      values[5],
                      values[2], values[6], values[7], values[8], /*ftype f16*/ 1};
}

// The byte-level entries, ids 0 up to <|endoftext|> (which ends them).
Result<std::vector<std::string>> read_vocabulary(const Json& vocab, std::int32_t n_vocab) {
  if (!vocab.contains("<|endoftext|>") || !vocab["<|endoftext|>"].is_number_integer()) {
    return failure("vocab.json has no <|endoftext|>");
  }
  const std::int64_t count = vocab["<|endoftext|>"].get<std::int64_t>();
  if (count <= 256 || count >= n_vocab) return failure("vocab.json: <|endoftext|> is not where a vocabulary ends");
  std::vector<std::string> entries(static_cast<std::size_t>(count));
  std::vector<bool> seen(entries.size());
  for (const auto& [token, id] : vocab.items()) {
    if (token == "<|endoftext|>") continue;
    if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() >= count) {
      return failure("vocab.json: token id out of range: " + token);
    }
    const auto at = static_cast<std::size_t>(id.get<std::int64_t>());
    std::optional<std::string> bytes = mg::byte_level_bytes(token);
    if (!bytes || seen[at]) return failure("vocab.json: bad or repeated entry: " + token);
    entries[at] = std::move(*bytes);
    seen[at] = true;
  }
  for (std::size_t id = 0; id < seen.size(); ++id) {
    if (!seen[id]) return failure("vocab.json: no token " + std::to_string(id));
  }
  return entries;
}

// whisper.cpp does not read the special tokens; it numbers them from the
// vocabulary sizes. They must be where the tokenizer has them.
Result<void> check_special_tokens(const Json& added, std::int32_t eot, std::int32_t n_vocab) {
  const std::int32_t languages = n_vocab - 51765 - 1;
  const std::int32_t after_languages = eot + 2 + languages;
  const std::pair<const char*, std::int32_t> expected[] = {
      {"<|startoftranscript|>", eot + 1},
      {"<|en|>", eot + 2},
      {"<|tr|>", eot + 2 + 9},  // whisper.cpp's language id 9
      {"<|translate|>", after_languages},
      {"<|transcribe|>", after_languages + 1},
      {"<|startoflm|>", after_languages + 2},
      {"<|startofprev|>", after_languages + 3},
      {"<|nocaptions|>", after_languages + 4},
      {"<|notimestamps|>", after_languages + 5},
      {"<|0.00|>", after_languages + 6},
      {"<|30.00|>", n_vocab - 1},
  };
  for (const auto& [token, id] : expected) {
    if (!added.contains(token) || !added[token].is_number_integer() || added[token].get<std::int32_t>() != id) {
      return failure(std::string("added_tokens.json: ") + token + " is not token " + std::to_string(id));
    }
  }
  return kelvora::success();
}

Result<std::vector<float>> checked_mel_filters(const Json& preprocessor, std::int32_t n_mels) {
  std::vector<float> filters = mg::slaney_mel_filters(n_mels);
  if (!preprocessor.contains("mel_filters")) return filters;
  // n_mels rows of FFT bins, as the feature extractor stores them: the ones
  // computed here must be the very same numbers.
  const Json& rows = preprocessor["mel_filters"];
  std::vector<float> stored;
  if (rows.is_array() && rows.size() == static_cast<std::size_t>(n_mels)) {
    for (const auto& row : rows) {
      if (!row.is_array() || row.size() != static_cast<std::size_t>(mg::kMelFftBins)) break;
      for (const auto& w : row) stored.push_back(w.is_number() ? w.get<float>() : -1.0f);
    }
  }
  // Bit for bit: the sign of a zero included.
  if (stored.size() != filters.size() ||
      std::memcmp(stored.data(), filters.data(), filters.size() * sizeof(float)) != 0)
    return failure("preprocessor_config.json: its mel filters differ from the computed ones");
  return filters;
}

// The checkpoint's name for whisper.cpp's tensor name.
std::string checkpoint_name(std::string name) {
  static const std::pair<std::string, std::string> whole[] = {
      {"encoder.positional_embedding", "encoder.embed_positions.weight"},
      {"decoder.positional_embedding", "decoder.embed_positions.weight"},
      {"decoder.token_embedding.weight", "decoder.embed_tokens.weight"},
  };
  for (const auto& [ours, theirs] : whole) {
    if (name == ours) return "model." + theirs;
  }
  // Each part once, longest first where one holds another.
  static const std::pair<std::string, std::string> parts[] = {
      {".blocks.", ".layers."},
      {".cross_attn_ln.", ".encoder_attn_layer_norm."},
      {".cross_attn.", ".encoder_attn."},
      {".attn_ln.", ".self_attn_layer_norm."},
      {".attn.", ".self_attn."},
      {".query.", ".q_proj."},
      {".key.", ".k_proj."},
      {".value.", ".v_proj."},
      {".out.", ".out_proj."},
      {".mlp_ln.", ".final_layer_norm."},
      {".mlp.0.", ".fc1."},
      {".mlp.2.", ".fc2."},
      {".ln_post.", ".layer_norm."},
      {"decoder.ln.", "decoder.layer_norm."},
  };
  for (const auto& [ours, theirs] : parts) {
    if (const std::size_t at = name.find(ours); at != std::string::npos) name.replace(at, ours.size(), theirs);
  }
  return "model." + name;
}

// The checkpoint's shape (outermost first) is the ggml shape reversed; a
// dimension of 1 may be missing on either side (the convolution biases).
bool same_shape(const std::vector<std::int64_t>& theirs, const TensorLayout& ours) {
  std::vector<std::int64_t> a, b;
  for (auto it = theirs.rbegin(); it != theirs.rend(); ++it) {
    if (*it != 1) a.push_back(*it);
  }
  for (int d = 0; d < ours.n_dims; ++d) {
    if (ours.ne[d] != 1) b.push_back(ours.ne[d]);
  }
  return a == b;
}

class Checkpoint {
 public:
  static Result<Checkpoint> open(const fs::path& path) {
    Checkpoint c;
    c.in_.open(path, std::ios::binary);
    std::uint64_t header_size = 0;
    if (!c.in_.read(reinterpret_cast<char*>(&header_size), sizeof header_size)) {
      return failure("cannot read " + kelvora::utf8_of(path));
    }
    std::error_code error;
    const std::uint64_t file_size = fs::file_size(path, error);
    if (error || header_size > file_size - sizeof header_size) return failure("model.safetensors: bad header size");
    std::string header(static_cast<std::size_t>(header_size), '\0');
    c.in_.read(header.data(), static_cast<std::streamsize>(header.size()));
    c.data_start_ = sizeof header_size + header_size;
    Result<mg::SafetensorsIndex> index = mg::parse_safetensors_header(header, file_size - c.data_start_);
    if (!index) return index.error();
    c.index_ = std::move(index).value();
    return c;
  }

  const mg::SafetensorsIndex& index() const { return index_; }

  Result<std::vector<float>> read(const mg::SafetensorsEntry& entry) {
    if (entry.dtype != "F32") return failure("model.safetensors: a tensor is " + entry.dtype + ", not F32");
    std::vector<float> values(static_cast<std::size_t>((entry.end - entry.begin) / sizeof(float)));
    in_.seekg(static_cast<std::streamoff>(data_start_ + entry.begin));
    if (!in_.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(entry.end - entry.begin))) {
      return failure("model.safetensors: cut short");
    }
    return values;
  }

 private:
  std::ifstream in_;
  std::uint64_t data_start_ = 0;
  mg::SafetensorsIndex index_;
};

Result<void> convert(const fs::path& dir, const fs::path& output) {
  Result<Json> config = read_json(dir / "config.json");
  Result<Json> vocab = config ? read_json(dir / "vocab.json") : config;
  Result<Json> added = vocab ? read_json(dir / "added_tokens.json") : vocab;
  Result<Json> preprocessor = added ? read_json(dir / "preprocessor_config.json") : added;
  if (!preprocessor) return preprocessor.error();
  Result<ModelHparams> h = read_hparams(*config);
  if (!h) return h.error();
  if (h->n_vocab < 51865) return failure("config.json: not a multilingual model");
  Result<std::vector<std::string>> entries = read_vocabulary(*vocab, h->n_vocab);
  if (!entries) return entries.error();
  if (Result<void> special = check_special_tokens(*added, static_cast<std::int32_t>(entries->size()), h->n_vocab);
      !special) {
    return special.error();
  }
  Result<std::vector<float>> filters = checked_mel_filters(*preprocessor, h->n_mels);
  if (!filters) return filters.error();
  Result<Checkpoint> checkpoint = Checkpoint::open(dir / "model.safetensors");
  if (!checkpoint) return checkpoint.error();

  mg::ModelWriter out(output);
  out.header(*h);
  out.mel_filters(h->n_mels, mg::kMelFftBins, *filters);
  out.vocabulary(*entries);
  std::size_t used = 0;
  for (const auto& [name, layout] : kelvora::stt::expected_tensors(*h)) {
    const std::string source = checkpoint_name(name);
    const auto entry = checkpoint->index().find(source);
    if (entry == checkpoint->index().end()) return failure("model.safetensors has no " + source);
    if (!same_shape(entry->second.shape, layout)) return failure("model.safetensors: " + source + " has another shape");
    Result<std::vector<float>> values = checkpoint->read(entry->second);
    if (!values) return values.error();
    out.tensor(name, layout, *values);
    ++used;
  }
  // The output projection is the token embedding itself (whisper.cpp reuses it).
  const std::size_t tied = checkpoint->index().count("proj_out.weight");
  if (used + tied != checkpoint->index().size())
    return failure("model.safetensors holds tensors whisper.cpp has no place for");
  if (!out.ok() || !out.commit()) return failure("cannot write " + kelvora::utf8_of(output));
  return kelvora::success();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CHECKPOINT_DIR OUTPUT\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> args = kelvora::utf8_arguments(argc, argv);
  if (Result<void> done = convert(kelvora::path_of_utf8(args[1]), kelvora::path_of_utf8(args[2])); !done) {
    std::fprintf(stderr, "convert-model: %s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
