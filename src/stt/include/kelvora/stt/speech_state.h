#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <kelvora/common/result.h>
#include <kelvora/stt/guarded.h>
#include <kelvora/stt/whisper_context.h>

namespace kelvora::stt {

// Mono 32-bit float samples of the most recent recording, in arrival order.
using SampleBuffer = Guarded<std::vector<float>>;

inline constexpr std::uint32_t kInitialSampleRate = 16000;

// The one record the speech operations share. Every field is its own shared
// object so a recording worker and the capture callback can hold just the
// parts they need and outlive the command that started them.
//
// Locking: the booleans (voice_heard too) are only accessed atomically
// (seq_cst); samples and sample_rate each have their own mutex and no
// operation holds both at once.
struct SpeechState {
  WhisperContext context;
  std::shared_ptr<std::atomic<bool>> is_recording;
  std::shared_ptr<std::atomic<bool>> stop_requested;
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<Guarded<std::uint32_t>> sample_rate;
  // Whether any block of the current recording was louder than the voice
  // threshold; cleared when a recording starts. Without voice there is
  // nothing to recognise, and a recogniser given lifted room noise invents text.
  std::shared_ptr<std::atomic<bool>> voice_heard;
  // The loaded model is one of the build's generated test models, which
  // recognise no speech; fixed before the record is registered.
  bool generated_test_model = false;
  // Whether a recording shows its words while the user speaks
  // ("recording-partial", kelvora/stt/live_words.h); fixed before the record
  // is registered. Off by itself on a machine with one processor.
  bool live_words = true;
  // Whether their worker runs at the lowest priority, as it does for users;
  // tests of the events' order on a busy machine keep it at theirs, where an
  // idle-priority worker might not run at all.
  bool live_words_lowest_priority = true;
};

// The recording fields at their initial values around an already loaded context.
SpeechState make_speech_state(WhisperContext context);

// Loads the model at model_path and builds the record. On failure the error
// is the text the start-up reports as it stands:
// "whisper modeli yüklenemedi: Failed to create a new whisper context."
Result<SpeechState> create_speech_state(const std::filesystem::path& model_path);

}  // namespace kelvora::stt
