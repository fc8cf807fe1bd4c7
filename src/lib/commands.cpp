#include "commands.h"

#include <memory>
#include <string_view>

#include "stt/recording_session.h"
#include "stt/speech_state.h"

namespace kelvora {

namespace {

using stt::SpeechState;

// The injected `state`; the shell's message when it is not registered.
std::shared_ptr<SpeechState> injected_state(const shell::Invocation& call) { return call.app.state<SpeechState>(); }

constexpr std::string_view kNoState = "state not managed for field `state` on command";

shell::Reply reply_start_recording(const SpeechState& state, const shell::AppHandle& app) {
  stt::start_recording(state, [app](const std::string& event, const nlohmann::json& payload) {
    // A failed emission is ignored: the worker goes on as if delivered.
    (void)app.emit(event, payload);
  });
  return shell::Reply::success(nullptr);
}

shell::Reply reply_stop_recording(const SpeechState& state) {
  stt::stop_recording_manually(state);
  return shell::Reply::success(nullptr);
}

shell::Reply reply_transcribe(const SpeechState& state) {
  auto text = stt::transcribe_recording(state);
  if (!text) return shell::Reply::failure(text.error().message);
  return shell::Reply::success(text.value());
}

}  // namespace

std::optional<shell::Reply> dispatch_command(const shell::Invocation& call) {
  const std::string_view name = call.name;
  if (name != "start_recording" && name != "stop_recording_manually" && name != "transcribe_recording") {
    return std::nullopt;
  }
  auto state = injected_state(call);
  if (!state) return shell::Reply::failure(std::string(kNoState) + " `" + call.name + "`");
  if (name == "start_recording") return reply_start_recording(*state, call.app);
  if (name == "stop_recording_manually") return reply_stop_recording(*state);
  return reply_transcribe(*state);
}

}  // namespace kelvora
