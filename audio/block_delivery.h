#pragma once
// The one place where a host's raw capture buffer becomes the typed block the
// stream's data callback takes, for every host.
#include <cstddef>

#include <kelvora/audio/audio_input.h>

namespace kelvora::audio {

// `bytes` holds `count` interleaved samples in the callback's type.
void deliver_block(const DataCallback& data, const void* bytes, std::size_t count);

}  // namespace kelvora::audio
