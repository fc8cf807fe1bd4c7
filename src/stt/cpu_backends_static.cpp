#include <kelvora/stt/cpu_backends.h>

#include <ggml-backend.h>

namespace kelvora::stt {

// The static build (Windows) links one processor kernel set into the
// program; ggml registers it at start, so there is nothing to load.
bool load_cpu_backends() { return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr; }

}  // namespace kelvora::stt
