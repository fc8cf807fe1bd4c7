#include <kelvora/app/commands.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <kelvora/stt/recording_session.h>
#include <kelvora/stt/speech_state.h>
#include <kelvora/stt/transcribe.h>

namespace kelvora {

namespace {

using stt::SpeechState;

// The injected `state`; the shell's message when it is not registered.
std::shared_ptr<SpeechState> injected_state(const kelvora::shell::Invocation& call) {
  return call.app.state<SpeechState>();
}

constexpr std::string_view kNoState = "state not managed for field `state` on command";

kelvora::shell::Reply start_recording(const SpeechState& state, const kelvora::shell::AppHandle& app) {
  stt::start_recording(state, [app](const std::string& event, const nlohmann::json& payload) {
    // A failed emission is ignored: the worker goes on as if delivered.
    (void)app.emit(event, payload);
  });
  return kelvora::shell::Reply::success(nullptr);
}

kelvora::shell::Reply stop_recording_manually(const SpeechState& state, const kelvora::shell::AppHandle&) {
  stt::stop_recording_manually(state);
  return kelvora::shell::Reply::success(nullptr);
}

kelvora::shell::Reply transcribe_recording(const SpeechState& state, const kelvora::shell::AppHandle&) {
  auto text = stt::transcribe_recording(state);
  if (!text) return kelvora::shell::Reply::failure(text.error().message);
  return kelvora::shell::Reply::success(text.value());
}

// What the pages need to know of the model in use.
kelvora::shell::Reply speech_model(const SpeechState& state, const kelvora::shell::AppHandle&) {
  return kelvora::shell::Reply::success(kelvora::shell::Json{{"generated_test_model", state.generated_test_model}});
}

struct Command {
  std::string_view name;
  kelvora::shell::Reply (*run)(const SpeechState&, const kelvora::shell::AppHandle&);
};

// The pages call these by name; the names are compared exactly, so a
// differently cased name is an unknown command.
constexpr std::array kCommands{
    Command{"start_recording", start_recording},
    Command{"stop_recording_manually", stop_recording_manually},
    Command{"transcribe_recording", transcribe_recording},
    Command{"speech_model", speech_model},
};

const Command* find_command(std::string_view name) {
  auto found = std::ranges::find(kCommands, name, &Command::name);
  return found == kCommands.end() ? nullptr : &*found;
}

}  // namespace

bool CommandDispatcher::operator()(const kelvora::shell::Invocation& call,
                                   const kelvora::shell::Responder& responder) const {
  const Command* command = find_command(call.name);
  if (!command) return false;
  auto state = injected_state(call);
  if (!state) {
    responder.reject(std::string(kNoState) + " `" + call.name + "`");
    return true;
  }
  worker_->submit([run = command->run, state = std::move(state), app = call.app, responder] {
    try {
      responder.respond(run(*state, app));
    } catch (const std::exception& e) {
      responder.reject(std::string("internal error: ") + e.what());
    } catch (...) {
      responder.reject("internal error");
    }
  });
  return true;
}

}  // namespace kelvora
