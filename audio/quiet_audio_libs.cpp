// RtAudio probes every compiled service; the ALSA and JACK client libraries
// print their own diagnostics on standard error while it does (no sound card,
// no JACK server), which would bury the one line the app itself writes.

#if defined(__linux__)
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace kelvora::audio {

#if defined(__linux__)
namespace {
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
}  // namespace

void silence_audio_library_noise() {
  snd_lib_error_set_handler(quiet_alsa);
  jack_set_error_function(quiet_jack);
  jack_set_info_function(quiet_jack);
}
#else
void silence_audio_library_noise() {}
#endif

}  // namespace kelvora::audio
