#include "commands.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "stt/recording_session.h"
#include "stt/speech_state.h"

namespace kelvora {

namespace {

using stt::SpeechState;

// The injected `state`; the shell's message when it is not registered.
std::shared_ptr<SpeechState> injected_state(const shell::Invocation& call) { return call.app.state<SpeechState>(); }

constexpr std::string_view kNoState = "state not managed for field `state` on command";

bool is_command(std::string_view name) {
  return name == "start_recording" || name == "stop_recording_manually" || name == "transcribe_recording";
}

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

shell::Reply run_command(std::string_view name, const SpeechState& state, const shell::AppHandle& app) {
  if (name == "start_recording") return reply_start_recording(state, app);
  if (name == "stop_recording_manually") return reply_stop_recording(state);
  return reply_transcribe(state);
}

}  // namespace

bool CommandDispatcher::operator()(const shell::Invocation& call, const shell::Responder& responder) const {
  if (!is_command(call.name)) return false;
  auto state = injected_state(call);
  if (!state) {
    responder.reject(std::string(kNoState) + " `" + call.name + "`");
    return true;
  }
  worker_->submit([name = call.name, state = std::move(state), app = call.app, responder] {
    try {
      responder.respond(run_command(name, *state, app));
    } catch (const std::exception& e) {
      responder.reject(std::string("internal error: ") + e.what());
    } catch (...) {
      responder.reject("internal error");
    }
  });
  return true;
}

}  // namespace kelvora
