// The weights of the generated test models.
//
// The decoder is steered through a few dimensions of its residual stream;
// every residual branch that is not part of the steering writes zeros:
//
// - Output slot k (dimensions 0..5): the position embedding of position 2+k
//   is large in dimension k, and the token to emit in slot k is the one
//   whose embedding has dimension k set: "<|0.00|>", four words, "<|30.00|>".
// - Language (dimensions 6 and 7): every language token's embedding carries
//   a marker in dimension 6 and +1 (Turkish) or -1 (any other) in dimension
//   7. The first decoder layer's self-attention attends from every position
//   to the marked one (the language token of the prompt) and copies its
//   sign into dimension 7.
// - Sound (dimension 8): the encoder reduces each mel frame to one channel
//   that is above a constant reference channel when the frame is above the
//   level of digital silence; the first decoder layer's cross-attention
//   averages "sound channel minus reference" over all frames into
//   dimension 8.
//
// The Turkish words carry +language and +sound, the other language's words
// -language and +sound, and <|endoftext|> stands in slot 1 with -sound, so
// silence ends the text before its first word (no segment).
#include "weights.h"

#include <cmath>
#include <string_view>

#include <whisper.h>

#include <kelvora/stt/test_model_text.h>

namespace kelvora::modelgen {

namespace {

using stt::TensorLayout;

constexpr std::int32_t kTokenEot = 50257;
constexpr std::int32_t kTokenSot = 50258;
constexpr std::int32_t kLanguageCount = 99;              // language tokens of the 51865-entry vocabulary
constexpr std::int32_t kTokenBeg = 50364;                // <|0.00|> in the multilingual vocabulary
constexpr std::int32_t kTokenLastTs = kTokenBeg + 1500;  // <|30.00|>
constexpr int kFirstPredictingPosition = 2;              // the last prompt token: <|transcribe|>

// Residual dimensions of the decoder.
constexpr std::size_t kSlots = 6;
constexpr std::size_t kDimLanguageMark = 6;
constexpr std::size_t kDimTurkish = 7;
constexpr std::size_t kDimSound = 8;
constexpr std::size_t kSteeringDims = 9;
// Encoder channels.
constexpr std::size_t kChSound = 0;
constexpr std::size_t kChReference = 1;

constexpr float kPositionAmplitude = 8.0f;
constexpr float kTokenAmplitude = 1.0f;
constexpr float kFinalNormGain = 10.0f;
// How strongly a word leans on the language and sound flags; small enough
// that the slot still decides which of the words comes next.
constexpr float kFlagWeight = 0.5f;
// The flags' size in the residual stream, about half the slot's.
constexpr float kFlagAmplitude = 4.0f;
// Attention score of the language token, far above every other position.
constexpr float kLanguageQuery = 8.0f;
constexpr float kLanguageKey = 8.0f;
// Normalised log-mel values: digital silence is -1.5 in every band, and
// anything with sound (normalised to a 0.9 peak) lifts every band to at least
// about -1 (whisper clamps each band to 8 below the recording's loudest,
// which is then at least about 0).
constexpr float kSilenceThreshold = -1.25f;
constexpr float kMelGain = 20.0f;   // conv1: silence -> GELU(-5) = 0, sound -> 5 or more
constexpr float kFrameGain = 4.0f;  // conv2: 4 * (mean of 3 frames - 2.5)
constexpr float kFrameOffset = -10.0f;
constexpr float kReferenceBias = 1.0f;  // GELU(1) = 0.84, between silent (~0) and sound (3 or more)

std::vector<std::int32_t> steered_sequence() {
  std::vector<std::int32_t> seq{kTokenBeg};
  for (std::size_t k = 0; k < kTestModelWords.size(); ++k) {
    seq.push_back(kTestModelFirstWordId + static_cast<std::int32_t>(k));
  }
  seq.push_back(kTokenLastTs);
  return seq;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Element (row, col) of a matrix whose rows are ne[0] long.
float& at(std::vector<float>& v, const TensorLayout& tensor, std::size_t row, std::size_t col) {
  return v[row * static_cast<std::size_t>(tensor.ne[0]) + col];
}

std::vector<float> token_embedding(const TensorLayout& tensor, Rng& rng) {
  const auto state = static_cast<std::size_t>(tensor.ne[0]);
  std::vector<float> v(static_cast<std::size_t>(tensor.ne[0] * tensor.ne[1]));
  // Small noise off the steering dimensions keeps the layer norms well-conditioned.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i % state) < kSteeringDims ? 0.0f : 0.01f * rng.uniform();

  const std::vector<std::int32_t> seq = steered_sequence();
  for (std::size_t k = 0; k < seq.size(); ++k) at(v, tensor, static_cast<std::size_t>(seq[k]), k) = kTokenAmplitude;
  for (std::size_t k = 1; k <= kTestModelWords.size(); ++k) {
    const auto turkish = static_cast<std::size_t>(seq[k]);
    at(v, tensor, turkish, kDimTurkish) = kFlagWeight;
    at(v, tensor, turkish, kDimSound) = kFlagWeight;
    const auto other = static_cast<std::size_t>(kTestModelOtherLanguageFirstWordId) + k - 1;
    at(v, tensor, other, k) = kTokenAmplitude;
    at(v, tensor, other, kDimTurkish) = -kFlagWeight;
    at(v, tensor, other, kDimSound) = kFlagWeight;
  }
  at(v, tensor, kTokenEot, 1) = kTokenAmplitude;
  at(v, tensor, kTokenEot, kDimSound) = -2.0f * kFlagWeight;

  const auto turkish_token = static_cast<std::size_t>(kTokenSot + 1 + whisper_lang_id("tr"));
  for (std::int32_t lang = 0; lang < kLanguageCount; ++lang) {
    const auto row = static_cast<std::size_t>(kTokenSot + 1 + lang);
    at(v, tensor, row, kDimLanguageMark) = 1.0f;
    at(v, tensor, row, kDimTurkish) = row == turkish_token ? 1.0f : -1.0f;
  }
  return v;
}

std::vector<float> decoder_positions(const TensorLayout& tensor, Rng& rng) {
  const auto state = static_cast<std::size_t>(tensor.ne[0]);
  std::vector<float> v(static_cast<std::size_t>(tensor.ne[0] * tensor.ne[1]));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i % state) < kSteeringDims ? 0.0f : 0.01f * rng.uniform();
  for (std::size_t k = 0; k < kSlots; ++k) at(v, tensor, kFirstPredictingPosition + k, k) = kPositionAmplitude;
  return v;
}

// The first decoder layer's attention weights; every other decoder weight is zero.
void first_decoder_layer(const std::string& name, const TensorLayout& tensor, std::size_t audio_state,
                         std::vector<float>& v) {
  const auto text_state = static_cast<float>(tensor.ne[0]);
  if (name == "attn.query.bias") {
    v[kDimLanguageMark] = kLanguageQuery;
  } else if (name == "attn.key.weight") {
    at(v, tensor, kDimLanguageMark, kDimLanguageMark) = kLanguageKey;
  } else if (name == "attn.value.weight") {
    // The normalised language token is about sqrt(state / 2) in each of its two dimensions.
    at(v, tensor, kDimTurkish, kDimTurkish) = 1.0f / std::sqrt(text_state / 2.0f);
  } else if (name == "attn.out.weight") {
    at(v, tensor, kDimTurkish, kDimTurkish) = kFlagAmplitude;
  } else if (name == "cross_attn.value.weight") {
    const float unit = 1.0f / std::sqrt(static_cast<float>(audio_state));
    at(v, tensor, kDimSound, kChSound) = unit;
    at(v, tensor, kDimSound, kChReference) = -unit;
  } else if (name == "cross_attn.out.weight") {
    at(v, tensor, kDimSound, kDimSound) = kFlagAmplitude;
  }
}

// conv1 turns each frame (3 taps of every mel band) into GELU(gain * (mean
// + 1.25)) on the sound channel; conv2 keeps that channel, offset so silence
// stays below the reference channel, and adds the constant reference.
void encoder_convolutions(const std::string& name, const TensorLayout& tensor, std::vector<float>& v) {
  const auto taps = static_cast<std::size_t>(tensor.ne[0]);
  if (name == "encoder.conv1.weight") {
    const auto bands = static_cast<std::size_t>(tensor.ne[1]);
    const float w = kMelGain / static_cast<float>(taps * bands);
    for (std::size_t b = 0; b < bands; ++b) {
      for (std::size_t t = 0; t < taps; ++t) v[(kChSound * bands + b) * taps + t] = w;
    }
  } else if (name == "encoder.conv1.bias") {
    v[kChSound] = -kMelGain * kSilenceThreshold;
  } else if (name == "encoder.conv2.weight") {
    const auto channels = static_cast<std::size_t>(tensor.ne[1]);
    for (std::size_t t = 0; t < taps; ++t)
      v[(kChSound * channels + kChSound) * taps + t] = kFrameGain / static_cast<float>(taps);
  } else if (name == "encoder.conv2.bias") {
    v[kChSound] = kFrameOffset;
    v[kChReference] = kReferenceBias;
  }
}

}  // namespace

std::vector<float> tensor_values(const std::string& name, const TensorLayout& tensor, const stt::ModelHparams& h,
                                 Rng& rng) {
  if (name == "decoder.token_embedding.weight") return token_embedding(tensor, rng);
  if (name == "decoder.positional_embedding") return decoder_positions(tensor, rng);

  const auto count = static_cast<std::size_t>(tensor.ne[0] * tensor.ne[1] * tensor.ne[2] * tensor.ne[3]);
  std::vector<float> v(count, 0.0f);
  if (name == "decoder.ln.weight") {
    v.assign(count, kFinalNormGain);
    return v;
  }
  if (ends_with(name, "ln.weight") || ends_with(name, "ln_post.weight")) {
    v.assign(count, 1.0f);
    return v;
  }
  if (name.starts_with("decoder.blocks.0.")) {
    first_decoder_layer(name.substr(std::string_view("decoder.blocks.0.").size()), tensor,
                        static_cast<std::size_t>(h.n_audio_state), v);
    return v;
  }
  if (name.starts_with("decoder.") || name == "encoder.positional_embedding") return v;
  if (name.starts_with("encoder.conv")) {
    encoder_convolutions(name, tensor, v);
    return v;
  }
  // The encoder blocks' residual branches end in these projections; zero
  // passes the convolutions' two channels through unchanged.
  if (ends_with(name, "attn.out.weight") || ends_with(name, "mlp.2.weight") || ends_with(name, ".bias")) {
    return v;
  }
  // The rest of the encoder blocks: weights scaled by fan-in, so the
  // computation is of a real model's kind and size.
  const float scale = 1.0f / std::sqrt(static_cast<float>(tensor.ne[0]));
  for (float& x : v) x = scale * rng.uniform();
  return v;
}

std::string vocabulary_entry(std::int32_t id) {
  for (std::size_t k = 0; k < kTestModelWords.size(); ++k) {
    if (id == kTestModelFirstWordId + static_cast<std::int32_t>(k)) return std::string(kTestModelWords[k]);
    if (id == kTestModelOtherLanguageFirstWordId + static_cast<std::int32_t>(k)) {
      return std::string(kTestModelOtherLanguageWords[k]);
    }
  }
  // The first 256 entries are the single bytes (so " " exists); the rest
  // only need to be distinct.
  if (id < 256) return std::string(1, static_cast<char>(id));
  return "[tok" + std::to_string(id) + "]";
}

}  // namespace kelvora::modelgen
