#include "stt/model_loader.h"

#include <cstdio>
#include <string>

#include "stt/model_check.h"
#include "stt/model_file.h"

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
    Result<MappedModelFile> file = map_model_file(model_path);
    if (!file) {
        std::fprintf(stderr, "kelvora: model file %s: %s\n", model_path.c_str(), file.error().message.c_str());
        return Error{LOAD_FAILED};
    }
    const std::span<const std::byte> model = file.value().bytes();
    // Checked first: the library loads some damaged files "successfully"
    // and then aborts the process on first use.
    if (auto fault = find_model_fault(model)) {
        std::fprintf(stderr, "kelvora: model file rejected: %s\n", fault->c_str());
        return Error{LOAD_FAILED};
    }
    // The library copies what it keeps out of the buffer and never writes to
    // it; the mapping goes when this returns.
    void* buffer = const_cast<std::byte*>(model.data());
    whisper_context* raw = whisper_init_from_buffer_with_params_no_state(buffer, model.size(), recogniser_context_params());
    if (raw == nullptr) {
        return Error{LOAD_FAILED};
    }
    return WhisperContext(raw, whisper_free);
}

}  // namespace kelvora::stt
