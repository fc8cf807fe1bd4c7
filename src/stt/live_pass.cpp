#include <algorithm>
#include <memory>
#include <utility>

#include <whisper.h>

#include <kelvora/stt/audio_prep.h>
#include <kelvora/stt/live_words.h>
#include "recognition_params.h"

namespace kelvora::stt {

namespace {

bool cancelled(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

// The working state lives as long as the pass, so each pass after the first
// pays only for the recognition.
struct WhisperLivePass {
  WhisperContext context;
  std::shared_ptr<WorkingState> state = std::make_shared<WorkingState>();

  std::optional<std::string> operator()(std::vector<float> samples, std::uint32_t rate,
                                        const std::atomic<bool>& stop) const {
    if (!context) return std::nullopt;
    if (!*state) state->reset(whisper_init_state(context.get()));
    if (!*state) return std::nullopt;
    const std::vector<float> audio = prepare_audio(std::move(samples), rate);
    if (audio.empty()) return std::nullopt;
    whisper_full_params params = greedy_turkish_params();
    // Never more threads than this process may run on: they are only ever
    // given the processor time nobody else wants.
    params.n_threads = static_cast<int>(std::min(usable_processors(), 4u));
    void* flag = const_cast<std::atomic<bool>*>(&stop);
    params.abort_callback = cancelled;
    params.abort_callback_user_data = flag;
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* data) { return !cancelled(data); };
    params.encoder_begin_callback_user_data = flag;
    const int result =
        whisper_full_with_state(context.get(), state->get(), params, audio.data(), static_cast<int>(audio.size()));
    if (result != 0 || stop.load()) return std::nullopt;
    return segments_text(**state);
  }
};

}  // namespace

LivePass whisper_live_pass(WhisperContext context) { return WhisperLivePass{std::move(context)}; }

}  // namespace kelvora::stt
