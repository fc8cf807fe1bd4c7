#include <kelvora/stt/model_loader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include <kelvora/common/utf8.h>
#include <kelvora/stt/cpu_backends.h>
#include "memory_advice.h"
#include <kelvora/stt/model_check.h>
#include "model_file.h"

namespace kelvora::stt {

namespace {

// Reads this large go into the weights buffer; smaller ones are header
// fields, vocabulary words and the mel filters, read into whisper.cpp's own
// variables.
constexpr std::size_t kWeightsRead = 256u << 10;

// whisper.cpp's reader over the model's bytes in memory: its own buffer
// loader, plus huge-page advice for the weights. Copying the weights into
// whisper.cpp's freshly allocated buffer costs one page fault per 4 KiB, more
// than the copy itself. All weight tensors live in that one buffer, so the
// span between the lowest and highest tensor seen so far lies inside it; its
// 2 MiB-aligned interior is asked to come as huge pages before it is touched.
struct BufferCursor {
  std::span<const std::byte> bytes;
  std::size_t offset = 0;
  std::uintptr_t weights_low = UINTPTR_MAX;
  std::uintptr_t weights_high = 0;

  void advise_weights(void* destination, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(destination);
    weights_low = std::min(weights_low, start);
    weights_high = std::max(weights_high, start + size);
    advise_huge_pages(weights_low, weights_high);
  }
};

whisper_model_loader buffer_loader(BufferCursor& cursor) {
  whisper_model_loader loader{};
  loader.context = &cursor;
  loader.read = [](void* context, void* output, std::size_t size) -> std::size_t {
    auto& c = *static_cast<BufferCursor*>(context);
    const std::size_t n = std::min(size, c.bytes.size() - c.offset);
    if (n >= kWeightsRead) c.advise_weights(output, n);
    std::memcpy(output, c.bytes.data() + c.offset, n);
    c.offset += n;
    return n;
  };
  loader.eof = [](void* context) {
    const auto& c = *static_cast<BufferCursor*>(context);
    return c.offset >= c.bytes.size();
  };
  loader.close = [](void*) {};
  return loader;
}

}  // namespace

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
    std::fprintf(stderr, "kelvora: model file %s: %s\n", utf8_of(model_path).c_str(), file.error().message.c_str());
    return Error{kLoadFailed};
  }
  const std::span<const std::byte> model = file.value().bytes();
  // Checked first: the library loads some damaged files "successfully"
  // and then aborts the process on first use.
  if (auto fault = find_model_fault(model)) {
    std::fprintf(stderr, "kelvora: model file rejected: %s\n", fault->c_str());
    return Error{kLoadFailed};
  }
  file.value().populate();
  if (!load_cpu_backends()) {
    std::fprintf(stderr, "kelvora: no whisper.cpp CPU kernel module found beside the executable\n");
    return Error{kLoadFailed};
  }
  // The library copies what it keeps; the mapping goes when this returns.
  BufferCursor cursor{model};
  whisper_model_loader loader = buffer_loader(cursor);
  whisper_context* raw = whisper_init_with_params_no_state(&loader, recogniser_context_params());
  if (raw == nullptr) {
    return Error{kLoadFailed};
  }
  return WhisperContext(raw, whisper_free);
}

}  // namespace kelvora::stt
