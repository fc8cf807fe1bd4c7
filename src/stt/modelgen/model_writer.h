#pragma once
// Writes whisper.cpp's ggml model format: the header, the mel filterbank, the
// vocabulary, then every tensor with its name, shape and type. Shared by the
// test model generator and the converter of the published checkpoint.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <kelvora/stt/model_layout.h>

namespace kelvora::modelgen {

class ModelWriter {
 public:
  // Writes to PATH.partial; commit() renames it to PATH, so a reader never
  // sees half a model. Without commit() the partial file is removed.
  explicit ModelWriter(std::filesystem::path path);
  ~ModelWriter();
  ModelWriter(const ModelWriter&) = delete;
  ModelWriter& operator=(const ModelWriter&) = delete;

  bool ok() const { return static_cast<bool>(out_); }
  void header(const stt::ModelHparams& h);
  // n_mels rows of fft_bins weights, row after row.
  void mel_filters(std::int32_t n_mels, std::int32_t fft_bins, const std::vector<float>& weights);
  // Each entry's raw bytes, in token id order from 0.
  void vocabulary(const std::vector<std::string>& entries);
  // values row-major with ne[0] fastest; stored as the layout's type (f32 or f16).
  void tensor(const std::string& name, const stt::TensorLayout& layout, const std::vector<float>& values);
  bool commit();

 private:
  template <typename T>
  void put(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_bytes(std::string_view bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

  std::filesystem::path path_, partial_;
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace kelvora::modelgen
