#include <kelvora/stt/cpu_backends.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include <dlfcn.h>

#include <ggml-backend.h>

namespace kelvora::stt {

namespace {

using ScoreFunction = int (*)();

bool have_cpu_backend() { return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr; }

bool is_cpu_variant(const std::filesystem::path& file) {
  return file.filename().string().starts_with("libggml-cpu-") && file.extension() == ".so";
}

// A variant's score says whether this CPU runs it and how well. ggml finds it
// by opening every variant with all symbols bound at once, which in this
// process means looking each one up through the hundreds of libraries the
// webview brings in; lazy binding looks up only what the score touches.
std::filesystem::path best_cpu_variant(const std::filesystem::path& dir) {
  std::filesystem::path best;
  int best_score = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec) || !is_cpu_variant(entry.path())) continue;
    void* handle = dlopen(entry.path().c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) continue;
    auto score = reinterpret_cast<ScoreFunction>(dlsym(handle, "ggml_backend_score"));
    const int s = score != nullptr ? score() : 0;
    dlclose(handle);
    if (s > best_score) best_score = s, best = entry.path();
  }
  return best;
}

void load_from(const std::filesystem::path& dir) {
  if (dir.empty() || have_cpu_backend()) return;
  // Each variant would load and unload the OpenMP runtime, which leaves what
  // its start-up allocated behind every time; held here, it starts once per
  // process.
  dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
  const auto best = best_cpu_variant(dir);
  if (!best.empty() && ggml_backend_load(best.c_str()) != nullptr) return;
  // A build without variants: ggml's own search finds its single module.
  const std::string path = dir.string();
  ggml_backend_load_all_from_path(path.c_str());
}

}  // namespace

bool load_cpu_backends() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::error_code ec;
    load_from(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
#ifdef KELVORA_GGML_BACKEND_DIR
    load_from(KELVORA_GGML_BACKEND_DIR);
#endif
  });
  return have_cpu_backend();
}

}  // namespace kelvora::stt
