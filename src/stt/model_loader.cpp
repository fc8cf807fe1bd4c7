#include "stt/model_loader.h"

#include <cstdio>
#include <string>

#include "stt/cpu_backends.h"
#include "stt/model_check.h"

namespace kelvora::stt {

whisper_context_params recogniser_context_params() {
    whisper_context_params params{};
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_n_top = -1;
    params.dtw_aheads = {0, nullptr};
    params.dtw_mem_size = 128u * 1024u * 1024u;
    return params;
}

Result<WhisperContext> load_model(const std::filesystem::path& model_path) {
    // Checked first: the library loads some damaged files "successfully"
    // and then aborts the process on first use.
    if (auto fault = find_model_fault(model_path)) {
        std::fprintf(stderr, "kelvora: model file rejected: %s\n", fault->c_str());
        return Error{LOAD_FAILED};
    }
    if (!load_cpu_backends()) {
        std::fprintf(stderr, "kelvora: no whisper.cpp CPU kernel module found beside the executable\n");
        return Error{LOAD_FAILED};
    }
    const std::u8string utf8 = model_path.u8string();
    const std::string path(utf8.begin(), utf8.end());
    whisper_context* raw = whisper_init_from_file_with_params_no_state(path.c_str(), recogniser_context_params());
    if (raw == nullptr) {
        return Error{LOAD_FAILED};
    }
    return WhisperContext(raw, whisper_free);
}

}  // namespace kelvora::stt
