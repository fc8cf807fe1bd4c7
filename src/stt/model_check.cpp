/*
 * Checks a model front to back in a single pass: magic and header, mel filters, vocabulary, then
 * tensors until the reader has nothing left. Each stage returns a fault text or nothing, and the
 * first fault ends the walk. The stages share one ModelReader whose position carries over, so they
 * must run in file order. The header has to pass first because its dimensions bound the vocabulary
 * and determine the table of expected tensors. Filter values and tensor data are skipped over, not
 * examined.
 */
#include <kelvora/stt/model_check.h>

#include <cstdint>
#include <cstring>

#include <kelvora/stt/model_layout.h>

namespace kelvora::stt {

namespace {

// The decoder indexes special tokens by fixed ids, so only the vocabulary
// sizes of released models are safe to run.
constexpr std::int32_t kVocabEnglish = 51864;
constexpr std::int32_t kVocabMultilingual = 51865;
constexpr std::int32_t kVocabLargeV3 = 51866;
// The library works in 30 s windows: 1500 encoder frames, 448 text positions.
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kMelFftBins = 201;
constexpr std::int32_t kMaxNameLength = 256;
// Released models have at most 32 layers; the bound keeps a damaged header
// from making the expected-tensor table huge.
constexpr std::int32_t kMaxLayers = 64;

class SpanReader final : public ModelReader {
 public:
  explicit SpanReader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t remaining() const override { return bytes_.size() - pos_; }

  bool read_bytes(void* out, std::uint64_t n) override {
    // Comparing n with what is left avoids computing pos_ + n, which could wrap for a huge n. A
    // refused read leaves both the position and out unchanged.
    if (n > remaining()) return false;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }

  bool skip(std::uint64_t n) override {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }

 private:
  std::span<const std::byte> bytes_;
  std::uint64_t pos_ = 0;
};

std::optional<std::string> check_hparams(const ModelHparams& h) {
  const std::int32_t positive[] = {h.n_audio_state, h.n_audio_head, h.n_audio_layer,
                                   h.n_text_head,   h.n_text_layer, h.n_mels};
  // Positive head counts keep the remainders below from dividing by zero. n_text_state is not
  // listed because it must equal n_audio_state, which is.
  for (const std::int32_t v : positive) {
    if (v <= 0) return "non-positive dimension in header";
  }
  if (h.n_audio_layer > kMaxLayers || h.n_text_layer > kMaxLayers) return "too many layers";
  if (h.n_vocab != kVocabEnglish && h.n_vocab != kVocabMultilingual && h.n_vocab != kVocabLargeV3)
    return "unsupported vocabulary size " + std::to_string(h.n_vocab);
  if (h.n_audio_ctx != kAudioCtx || h.n_text_ctx != kTextCtx) return "unsupported context sizes";
  if (h.n_text_state != h.n_audio_state) return "encoder and decoder widths differ";
  // A width of 384 with 6 heads passes at 64 per head; with 7 heads it leaves 6 over and is
  // refused.
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0)
    return "width not divisible by head count";
  // expected_tensors requires a known weight type, so this must be settled before check_tensors
  // runs.
  if (!weight_type(h.ftype)) return "unsupported ftype";
  return std::nullopt;
}

std::optional<std::string> check_vocabulary(ModelReader& in, const ModelHparams& h) {
  std::int32_t count = 0;
  if (!in.read(count)) return "truncated vocabulary";
  if (count <= 0 || count > h.n_vocab) return "bad vocabulary size";
  bool has_space = false;
  std::string word;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    // The length is held against the bytes left before the resize, so a damaged length cannot ask
    // for more memory than the model has bytes remaining.
    if (!in.read(length) || length > in.remaining()) return "truncated vocabulary";
    word.resize(length);
    if (!in.read_bytes(word.data(), length)) return "truncated vocabulary";
    has_space = has_space || word == " ";
  }
  // The decoder looks the " " token up unconditionally.
  if (!has_space) return "vocabulary lacks the \" \" token";
  return std::nullopt;
}

std::optional<std::string> check_tensors(ModelReader& in, const ModelHparams& h) {
  std::map<std::string, TensorLayout> expected = expected_tensors(h);
  while (in.remaining() > 0) {
    std::int32_t n_dims = 0, name_length = 0, type = 0;
    if (!in.read(n_dims) || !in.read(name_length) || !in.read(type)) return "truncated tensor header";
    if (n_dims < 1 || n_dims > 4) return "bad tensor rank";
    if (name_length <= 0 || name_length > kMaxNameLength) return "bad tensor name length";
    const std::optional<TypeLayout> file_layout = type_layout(type);
    if (!file_layout) return "bad tensor type";
    // Dimensions the file does not give stay 1, so all four can be compared whatever the rank: a
    // one-dimensional tensor of 384 matches {384, 1, 1, 1}.
    std::int64_t ne[4] = {1, 1, 1, 1};
    for (int d = 0; d < n_dims; ++d) {
      std::int32_t v = 0;
      if (!in.read(v)) return "truncated tensor header";
      if (v <= 0) return "bad tensor shape";
      ne[d] = v;
    }
    std::string name(static_cast<std::size_t>(name_length), '\0');
    if (!in.read_bytes(name.data(), name.size())) return "truncated tensor header";

    const auto it = expected.find(name);
    if (it == expected.end()) return "unexpected or repeated tensor '" + name + "'";
    // Copied because the erase destroys the entry. Once erased, a second tensor of the same name
    // fails the lookup, and names still in the map after the loop were never found.
    const TensorLayout tensor = it->second;
    expected.erase(it);
    for (int d = 0; d < 4; ++d) {
      if (ne[d] != tensor.ne[d]) return "tensor '" + name + "' has the wrong shape";
    }
    const std::int64_t elements = ne[0] * ne[1] * ne[2] * ne[3];
    if (elements > INT32_MAX) return "tensor '" + name + "' is too large";
    const TypeLayout layout = type_layout(tensor.type).value();
    if (ne[0] % layout.block_size != 0 || ne[0] % file_layout->block_size != 0)
      return "tensor '" + name + "' does not fill whole blocks";
    const std::uint64_t bytes = tensor_bytes(tensor);
    // The library's own size test, which mixes the file's type size with
    // the expected type's block size.
    const std::uint64_t file_bytes =
        static_cast<std::uint64_t>(elements) * file_layout->block_bytes / static_cast<std::uint64_t>(layout.block_size);
    // Ten elements expected as F16 need 20 bytes; if the file says F32, file_bytes is 40 and the
    // tensor is refused.
    if (file_bytes != bytes) return "tensor '" + name + "' has the wrong type";
    if (!in.skip(bytes)) return "tensor '" + name + "' is truncated";
  }
  // The library takes a file without tensors for an empty test model that
  // aborts on first use; a real model must carry all of them.
  if (!expected.empty()) return "tensor '" + expected.begin()->first + "' is missing";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_model_fault(std::span<const std::byte> model) {
  SpanReader in(model);
  return find_model_fault(in);
}

std::optional<std::string> find_model_fault(ModelReader& in) {
  std::uint32_t magic = 0;
  if (!in.read(magic)) return "truncated header";
  if (magic != kModelFileMagic) return "bad magic";

  ModelHparams h{};
  // The order must match the file, since the loop below fills one field per read.
  std::int32_t* fields[] = {&h.n_vocab,       &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                            &h.n_audio_layer, &h.n_text_ctx,  &h.n_text_state,  &h.n_text_head,
                            &h.n_text_layer,  &h.n_mels,      &h.ftype};
  for (std::int32_t* field : fields) {
    if (!in.read(*field)) return "truncated header";
  }
  if (auto fault = check_hparams(h)) return fault;

  std::int32_t n_mel = 0, n_fft = 0;
  if (!in.read(n_mel) || !in.read(n_fft)) return "truncated mel filters";
  if (n_mel != h.n_mels || n_fft != kMelFftBins) return "bad mel filter dimensions";
  // Widened to 64 bits before multiplying, so a large n_mel cannot overflow; 80 mels take 80 * 201
  // * 4 = 64320 bytes.
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * sizeof(float)))
    return "truncated mel filters";

  if (auto fault = check_vocabulary(in, h)) return fault;
  return check_tensors(in, h);
}

}  // namespace kelvora::stt
