#pragma once

// Which speech model a benchmark runs on: the file named by
// KELVORA_BENCH_MODEL (the real ggml-tiny.bin for the published figures),
// else the build's tiny-shaped generated test model. Every benchmark prints
// model_label() beside its figures, so no figure is read as the wrong model's.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <kelvora/stt/model_origin.h>

namespace kelvora::bench {

inline std::filesystem::path bench_model(const std::filesystem::path& test_model) {
  const char* chosen = std::getenv("KELVORA_BENCH_MODEL");
  return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen) : test_model;
}

inline std::string model_label(const std::filesystem::path& model) {
  return model.filename().string() +
         (stt::is_generated_test_model(model) ? " (generated test model: recognises no speech)" : " (real model)");
}

}  // namespace kelvora::bench
