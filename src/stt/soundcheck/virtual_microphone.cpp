/*
 * Plays known sound into a private PulseAudio server and captures it through the ordinary
 * recording session, so that what is recognised can be held against what was said. Shell scripts
 * and sox do the audio work, and a command's exit status becomes a Result. A caller starts the
 * microphone, has a speech case written as a WAV, records it while the microphone object lives,
 * and scores the recognised words by edit distance. Starting changes the environment of the whole
 * process, so it points at one server at a time.
 */
#include <kelvora/stt/virtual_microphone.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <kelvora/stt/recording_session.h>

namespace kelvora::stt::soundcheck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSupportDir = fs::path(KELVORA_SOURCE_DIR) / "tests" / "support";

// Makes the text one literal shell word. A single quote cannot be escaped inside single quotes, so
// the quoting closes, adds an escaped quote and reopens: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string quoted(const fs::path& path) { return quoted(path.string()); }

Result<void> run(const std::string& command) {
  if (std::system(command.c_str()) != 0) return failure("failed: " + command);
  return success();
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// Shared by record() and the callback on the recording thread. The callback holds its own
// shared_ptr, so an event that arrives after record() has timed out still finds a live mutex.
struct Ended {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> event;
};

}  // namespace

// Whatever is in `dir` is deleted first, so pass a directory of its own. PULSE_SERVER is unset
// because PulseAudio clients prefer it to the server found through the runtime directory.
std::optional<VirtualMicrophone> VirtualMicrophone::start(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  unsetenv("PULSE_SERVER");
  if (!run(quoted(kSupportDir / "pulse-start.sh") + " " + quoted(dir))) return std::nullopt;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  return VirtualMicrophone(dir);
}

VirtualMicrophone::VirtualMicrophone(VirtualMicrophone&& other) noexcept : dir_(std::move(other.dir_)) {
  // An empty dir_ marks an object that owns no server. Without this, the temporary that start()
  // moves into its optional could stop the server on destruction.
  other.dir_.clear();
}

VirtualMicrophone::~VirtualMicrophone() {
  if (dir_.empty()) return;
  (void)run(quoted(kSupportDir / "pulse-stop.sh") + " " + quoted(dir_));
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// The caller should hold the only copy of `state`: the closing wait watches the use count of
// is_recording, and another owner would stretch it to its limit of 400 * 5 ms = 2 s.
Result<void> VirtualMicrophone::record(const SpeechState& state, const fs::path& wav,
                                       std::chrono::milliseconds lead) const {
  auto ended = std::make_shared<Ended>();
  start_recording(state, [ended](const std::string& name, const nlohmann::json&) {
    // Live words come while the recording runs; only its end is waited for.
    if (name == "recording-partial") return;
    std::lock_guard lock(ended->mutex);
    ended->event = name;
    ended->changed.notify_all();
  });
  // Silence is already being counted during the lead, so a lead beyond the silence timeout would
  // end the session before the sound starts.
  std::this_thread::sleep_for(lead);
  // A playback failure is kept for later, so the session is still waited for and does not go on
  // behind the caller's back.
  const Result<void> played = run(quoted(kSupportDir / "pulse-play.sh") + " " + quoted(dir_) + " " + quoted(wav));
  std::unique_lock lock(ended->mutex);
  // The sound has played; the session ends some two seconds after its last voice.
  ended->changed.wait_for(lock, 30s, [&] { return ended->event.has_value(); });
  const std::optional<std::string> event = ended->event;
  lock.unlock();
  if (!event) {
    stop_recording_manually(state);
    return failure("the recording did not end by itself");
  }
  // The worker clears the flag before it emits; wait for it to let go.
  for (int i = 0; i < 400 && state.is_recording.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
  // Checked before the event, because a recording into which nothing played also ends with
  // "recording-silence" and would pass for a success.
  if (!played) return played;
  if (*event != "recording-silence") return failure("the recording ended with " + *event);
  return success();
}

Result<void> write_noise(const fs::path& wav, const std::string& kind, double level, double seconds) {
  return run(quoted(kSupportDir / "noise-wav.sh") + " " + quoted(wav) + " " + quoted(kind) + " " + number(level) + " " +
             number(seconds));
}

// Several sentences become numbered parts, joined in order. With a pause of 1.5, x.wav.0.wav gets
// a lead of 0.0000 and x.wav.1.wav one of 1.5000.
Result<void> write_speech(const fs::path& wav, const std::vector<std::string>& sentences, double pause_seconds) {
  if (sentences.empty()) return failure("no sentence");
  if (sentences.size() == 1)
    return run(quoted(kSupportDir / "speech-wav.sh") + " " + quoted(wav) + " 0 " + quoted(sentences[0]));
  std::string parts;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const fs::path part = wav.string() + "." + std::to_string(i) + ".wav";
    const double lead = i == 0 ? 0.0 : pause_seconds;
    if (auto made = run(quoted(kSupportDir / "speech-wav.sh") + " " + quoted(part) + " " + number(lead) + " " +
                        quoted(sentences[i]));
        !made) {
      return made;
    }
    parts += " " + quoted(part);
  }
  auto joined = run("timeout 60 sox" + parts + " " + quoted(wav));
  for (std::size_t i = 0; i < sentences.size(); ++i) fs::remove(wav.string() + "." + std::to_string(i) + ".wav");
  return joined;
}

Result<void> write_mix(const fs::path& wav, const fs::path& speech, const fs::path& noise) {
  // Both at their own level (sox -m would halve each), cut to the speech.
  return run("timeout 60 sox -V1 -m -v 1 " + quoted(speech) + " -v 1 " + quoted(noise) + " " + quoted(wav) +
             " trim 0 \"$(soxi -D " + quoted(speech) + ")\"");
}

std::vector<SpeechCase> speech_set() {
  // The mixed cases below pick sentences by index, so add new ones at the end.
  const std::vector<std::string> s = {
      "Yarın sabah saat dokuzda müşteriyle toplantı var.",
      "Akşam eve dönerken ekmek ve süt almayı unutma.",
      "Cuma günü raporu Ayşe Hanım'a göndermem gerekiyor.",
      "Gelecek hafta salı günü dişçi randevum var.",
      "Proje bütçesini gözden geçirip öğleden sonra ararım.",
      "Annemin doğum günü için çiçek sipariş et.",
      "Toplantıda yeni ürünün fiyatını konuştuk.",
      "Bu akşam sekizde spor salonuna gideceğim.",
      // Words that real models also invent over noise, said on purpose.
      "Sunumun sonunda izlediğiniz için teşekkürler dedim.",
  };
  std::vector<SpeechCase> set;
  for (std::size_t i = 0; i < s.size(); ++i)
    set.push_back({"sentence " + std::to_string(i + 1), {s[i]}, 0.0, "", 0.0, 0.0});
  set.push_back({"two, 1.5 s apart", {s[0], s[1]}, 1.5, "", 0.0, 0.0});
  set.push_back({"three, 1.2 s apart", {s[2], s[3], s[4]}, 1.2, "", 0.0, 0.0});
  set.push_back({"over pink noise 0.02", {s[5]}, 0.0, "pink", 0.02, 0.0});
  set.push_back({"over hum 0.03", {s[6]}, 0.0, "hum", 0.03, 0.0});
  set.push_back({"over clicks 0.03", {s[7]}, 0.0, "clicks", 0.03, 0.0});
  set.push_back({"over white noise 0.05", {s[1]}, 0.0, "white", 0.05, 0.0});
  set.push_back({"after 6 s of pink noise 0.05", {s[0]}, 0.0, "pink", 0.05, 6.0});
  return set;
}

// Keeps one row of the edit-distance table: after pass i, row[j] is the distance between the first
// i reference words and the first j heard. For "a b" against "a c b" the row goes 0 1 2 3, then 1
// 0 1 2, then 2 1 1 1, giving 1. If either list is empty, the result is the other's length. Words
// must match exactly, case and punctuation included.
std::size_t word_edit_distance(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
  std::vector<std::size_t> row(heard.size() + 1);
  for (std::size_t j = 0; j <= heard.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= heard.size(); ++j) {
      // The old value is the next column's diagonal, so it is saved before being overwritten.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[heard.size()];
}

// File names are fixed, so a second case in the same `dir` replaces the first one's sound.
Result<fs::path> write_case(const fs::path& dir, const SpeechCase& sound) {
  const fs::path speech = dir / "speech.wav";
  if (auto made = write_speech(speech, sound.sentences, sound.pause_seconds); !made) return made.error();
  if (sound.noise_kind.empty()) return speech;
  const fs::path noise = dir / "noise.wav";
  const fs::path mixed = dir / "mixed.wav";
  if (sound.noise_before_seconds > 0.0) {
    if (auto made = write_noise(noise, sound.noise_kind, sound.noise_level, sound.noise_before_seconds); !made) {
      return made.error();
    }
    // Without -m, sox joins its inputs end to end, noise first.
    if (auto joined = run("timeout 60 sox -V1 " + quoted(noise) + " " + quoted(speech) + " " + quoted(mixed));
        !joined) {
      return joined.error();
    }
    return mixed;
  }
  // Longer than any sentence of the set.
  if (auto made = write_noise(noise, sound.noise_kind, sound.noise_level, 20.0); !made) return made.error();
  if (auto made = write_mix(mixed, speech, noise); !made) return made.error();
  return mixed;
}

}  // namespace kelvora::stt::soundcheck
