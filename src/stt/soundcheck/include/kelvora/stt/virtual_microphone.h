#pragma once

// Recording made sound through the real path (a private PulseAudio server
// with a virtual microphone, the audio layer, the sample intake and the
// recording session), for the tests and benchmarks that judge what the
// recogniser makes of it. Linux only; needs pulseaudio, sox and espeak-ng.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <kelvora/common/result.h>
#include <kelvora/stt/speech_state.h>

namespace kelvora::stt::soundcheck {

// A private PulseAudio server with a virtual microphone "vmic", started by
// start() and stopped when the object goes. The process's XDG_RUNTIME_DIR
// points at it while it lives.
class VirtualMicrophone {
 public:
  static std::optional<VirtualMicrophone> start(const std::filesystem::path& dir);
  VirtualMicrophone(VirtualMicrophone&& other) noexcept;
  VirtualMicrophone& operator=(VirtualMicrophone&&) = delete;
  ~VirtualMicrophone();

  // One recording session while `wav` plays into the microphone after
  // `lead` of quiet, until the session ends by itself ("recording-silence").
  // The samples stay in `state`.
  Result<void> record(const SpeechState& state, const std::filesystem::path& wav,
                      std::chrono::milliseconds lead = std::chrono::milliseconds(300)) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  explicit VirtualMicrophone(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// Sound files, 48 kHz stereo WAV, made by the scripts in tests/support.
// Non-speech of a kind (noise-wav.sh) at an RMS level.
Result<void> write_noise(const std::filesystem::path& wav, const std::string& kind, double level, double seconds);
// Turkish speech (espeak-ng); a second sentence, when given, follows after
// `pause_seconds` of quiet.
Result<void> write_speech(const std::filesystem::path& wav, const std::vector<std::string>& sentences,
                          double pause_seconds);
// `speech` with `noise` under it, cut to the speech's length (the noise
// must be at least as long).
Result<void> write_mix(const std::filesystem::path& wav, const std::filesystem::path& speech,
                       const std::filesystem::path& noise);

// The kinds of non-speech noise-wav.sh makes.
inline const std::vector<std::string> kNoiseKinds = {"white", "pink", "brown", "hum", "clicks", "breath", "chord"};

// A recording of the speech set: one sentence or several with pauses
// between them (each shorter than the silence that ends a recording), and
// perhaps a noise under it or before it.
struct SpeechCase {
  std::string name;
  std::vector<std::string> sentences;
  double pause_seconds = 0.0;
  std::string noise_kind;  // empty: none
  double noise_level = 0.0;
  // The noise alone for this long before the speech, instead of under it.
  double noise_before_seconds = 0.0;
};

// The Turkish speech set: note-like sentences, alone, with long pauses
// inside, and with noise under them.
std::vector<SpeechCase> speech_set();

// Word-level edit distance (substitutions, insertions, deletions) between
// a reference and a recognised word list.
std::size_t word_edit_distance(const std::vector<std::string>& reference, const std::vector<std::string>& heard);

// Makes the case's sound file in `dir` and returns its path.
Result<std::filesystem::path> write_case(const std::filesystem::path& dir, const SpeechCase& sound);

}  // namespace kelvora::stt::soundcheck
