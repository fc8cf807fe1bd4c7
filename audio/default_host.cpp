// The one place where the audio host is chosen.
#include "hosts.h"

namespace kelvora::audio {

Host default_host() {
#ifdef _WIN32
  return wasapi_host();
#else
  return rtaudio_host();
#endif
}

}  // namespace kelvora::audio
