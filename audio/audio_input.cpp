/*
 * Gives formats and errors their texts and implements the rules back ends share for streams and
 * for the end of delivery. A stream is only a pair of functions from a back end, and playing or
 * closing it forwards to them. Closing empties both, so a closed or moved-from stream can be used
 * but no longer plays. The gate holds one atomic flag that goes from open to ended and never back.
 */
#include <kelvora/audio/audio_input.h>

namespace kelvora::audio {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI8:
      return "I8";
    case SampleFormat::kI16:
      return "I16";
    case SampleFormat::kI24:
      return "I24";
    case SampleFormat::kI32:
      return "I32";
    case SampleFormat::kI64:
      return "I64";
    case SampleFormat::kU8:
      return "U8";
    case SampleFormat::kU16:
      return "U16";
    case SampleFormat::kU32:
      return "U32";
    case SampleFormat::kU64:
      return "U64";
    case SampleFormat::kF32:
      return "F32";
    case SampleFormat::kF64:
      return "F64";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::kDeviceNotAvailable:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case ErrorKind::kStreamTypeNotSupported:
      return "The requested stream type is not supported by the device.";
    case ErrorKind::kStreamConfigNotSupported:
      return "The requested stream configuration is not supported by the device.";
    case ErrorKind::kInvalidArgument:
      return "The requested device does not support this capability (invalid argument)";
    case ErrorKind::kStreamIdOverflow:
      return "Adding a new stream ID would cause an overflow";
    case ErrorKind::kBackendSpecific:
      break;
  }
  return "A backend-specific error has occurred: " + detail;
}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    // The stream held so far must end first; overwriting its functions would drop its close unrun.
    close();
    ops_ = std::exchange(other.ops_, {});
  }
  return *this;
}

std::optional<Error> Stream::play() {
  // Empty after a default construction, a move or a close; calling an empty std::function would
  // throw.
  if (!ops_.play) return Error{ErrorKind::kInvalidArgument, {}};
  return ops_.play();
}

void Stream::close() noexcept {
  // Taken out first so a second close (or the destructor) does nothing.
  auto close_op = std::exchange(ops_.close, {});
  ops_.play = {};
  if (close_op) close_op();
}

bool DeliveryGate::fail(const Error& error) {
  // The exchange lets exactly one of several failing threads through, and the gate is already shut
  // when the callback runs.
  if (ended_.exchange(true, std::memory_order_acq_rel)) return false;
  if (on_error_) on_error_(error);
  return true;
}

}  // namespace kelvora::audio
