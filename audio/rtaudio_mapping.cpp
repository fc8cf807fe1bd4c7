/*
 * Translates RtAudio's format bits, rates and error types into the layer's terms, with functions
 * that keep no state. The two default pickers answer with an empty optional or 0 when nothing
 * fits, which a caller must check before using the result. The error mapping also needs the step,
 * since one RtAudio type can mean different things.
 */
#include "rtaudio_mapping.h"

#include <RtAudio.h>

#include <algorithm>

namespace kelvora::audio::rtaudio {

std::optional<SampleFormat> default_sample_format(unsigned long native_formats) {
  if (native_formats & RTAUDIO_FLOAT32) return SampleFormat::kF32;
  if (native_formats & RTAUDIO_SINT16) return SampleFormat::kI16;
  // The remaining formats in RtAudio's own (bit) order.
  static constexpr std::pair<RtAudioFormat, SampleFormat> kOthers[] = {
      {RTAUDIO_SINT8, SampleFormat::kI8},
      {RTAUDIO_SINT24, SampleFormat::kI24},
      {RTAUDIO_SINT32, SampleFormat::kI32},
      {RTAUDIO_FLOAT64, SampleFormat::kF64},
  };
  // Table order decides between several bits: 24-bit integer with 64-bit float gives I24.
  for (const auto& [bit, format] : kOthers) {
    if (native_formats & bit) return format;
  }
  return std::nullopt;
}

unsigned default_sample_rate(unsigned preferred, const std::vector<unsigned>& rates) {
  if (preferred != 0) return preferred;
  // An empty list has no maximum to dereference.
  return rates.empty() ? 0 : *std::max_element(rates.begin(), rates.end());
}

Error to_error(int rtaudio_type, const std::string& message, Step step) {
  switch (static_cast<RtAudioError::Type>(rtaudio_type)) {
    case RtAudioError::NO_DEVICES_FOUND:
    case RtAudioError::INVALID_DEVICE:
      return {ErrorKind::kDeviceNotAvailable, {}};
    case RtAudioError::INVALID_PARAMETER:
      if (step == Step::kConfigure) return {ErrorKind::kStreamTypeNotSupported, {}};
      if (step == Step::kBuild) return {ErrorKind::kStreamConfigNotSupported, {}};
      // At run time this has no closer match and keeps RtAudio's text.
      break;
    case RtAudioError::INVALID_USE:
      // While configuring, RtAudio says this when the device id has gone.
      if (step == Step::kConfigure) return {ErrorKind::kDeviceNotAvailable, {}};
      if (step == Step::kBuild) return {ErrorKind::kInvalidArgument, {}};
      break;
    default:
      break;
  }
  return {ErrorKind::kBackendSpecific, message};
}

}  // namespace kelvora::audio::rtaudio
