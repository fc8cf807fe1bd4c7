/*
 * Streams a model into a temporary file beside its target. Each call appends its section at once,
 * so callers must keep the format's order: header, mel filters, vocabulary, tensors. A failed
 * write is not reported by the call that made it but stays in the stream's state until ok() or
 * commit() looks.
 */
#include "model_writer.h"

#include <system_error>

#include "half_float.h"

namespace kelvora::modelgen {

namespace {
std::filesystem::path partial_of(std::filesystem::path path) {
  // Appends to the whole name, so model.bin becomes model.bin.partial in the same directory.
  path += ".partial";
  return path;
}
}  // namespace

// Members initialise in declaration order, so partial_ is derived from path_ after the move has
// filled it.
ModelWriter::ModelWriter(std::filesystem::path path)
    : path_(std::move(path)), partial_(partial_of(path_)), out_(partial_, std::ios::binary | std::ios::trunc) {}

ModelWriter::~ModelWriter() {
  if (committed_) return;
  // Closed first because some platforms refuse to delete an open file.
  out_.close();
  std::error_code ignored;
  std::filesystem::remove(partial_, ignored);
}

void ModelWriter::header(const stt::ModelHparams& h) {
  put<std::uint32_t>(stt::kModelFileMagic);
  for (std::int32_t field : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
                             h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype}) {
    put(field);
  }
}

void ModelWriter::mel_filters(std::int32_t n_mels, std::int32_t fft_bins, const std::vector<float>& weights) {
  put(n_mels);
  put(fft_bins);
  for (float w : weights) put(w);
}

void ModelWriter::vocabulary(const std::vector<std::string>& entries) {
  put<std::int32_t>(static_cast<std::int32_t>(entries.size()));
  for (const std::string& entry : entries) {
    put<std::uint32_t>(static_cast<std::uint32_t>(entry.size()));
    put_bytes(entry);
  }
}

void ModelWriter::tensor(const std::string& name, const stt::TensorLayout& layout, const std::vector<float>& values) {
  put<std::int32_t>(layout.n_dims);
  put<std::int32_t>(static_cast<std::int32_t>(name.size()));
  put<std::int32_t>(layout.type);
  for (int d = 0; d < layout.n_dims; ++d) put<std::int32_t>(static_cast<std::int32_t>(layout.ne[d]));
  put_bytes(name);
  if (layout.type == stt::tensor_type::kF16) {
    std::vector<std::uint16_t> half(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) half[i] = half_bits(values[i]);
    out_.write(reinterpret_cast<const char*>(half.data()),
               static_cast<std::streamsize>(half.size() * sizeof(std::uint16_t)));
  } else {
    out_.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
  }
}

bool ModelWriter::commit() {
  // Closing flushes what is still buffered, so a full disk may show only here; testing the stream
  // afterwards keeps a truncated file from being renamed.
  out_.close();
  if (!out_) return false;
  std::error_code error;
  std::filesystem::rename(partial_, path_, error);
  // After a failed rename this stays false, and the destructor removes the partial file.
  committed_ = !error;
  return committed_;
}

}  // namespace kelvora::modelgen
