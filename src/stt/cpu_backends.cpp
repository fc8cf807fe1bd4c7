#include "stt/cpu_backends.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include <dlfcn.h>

#include <ggml-backend.h>

namespace kelvora::stt {

namespace {

bool have_cpu_backend() { return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr; }

void load_from(const std::filesystem::path& dir) {
  if (dir.empty() || have_cpu_backend()) return;
  // ggml opens every kernel variant to score it and closes the losers. Each
  // would load and unload the OpenMP runtime, which leaves what its start-up
  // allocated behind every time; held here, it starts once per process.
  dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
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
