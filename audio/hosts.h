#pragma once
// The audio hosts this layer can be built with. default_host()
// (default_host.cpp) picks the one for the platform; each is compiled only
// on the platform it serves.
#include <kelvora/audio/audio_input.h>

namespace kelvora::audio {

// Linux: the system's audio service through RtAudio (PulseAudio, ALSA). The
// first call also silences the ALSA and JACK client libraries' own
// diagnostics on standard error.
Host rtaudio_host();

// Windows: Core Audio (WASAPI) in shared mode.
Host wasapi_host();

}  // namespace kelvora::audio
