#pragma once
// The core's commands, which the pages call by name: the recording's start
// and stop, and its transcription.
#include <memory>

#include <kelvora/app/serial_worker.h>
#include <kelvora/shell/invoke.h>

namespace kelvora {

// The shell's dispatcher for the core's commands. A matched call runs on the
// command worker, behind every call that arrived before it, and is answered
// when it has run: a transcription takes seconds, and the shell's event loop
// (window, painting, events, hand-overs) has to go on meanwhile.
class CommandDispatcher {
 public:
  CommandDispatcher() : worker_(std::make_shared<SerialWorker>()) {}

  // False for any other name: the shell then rejects the call as an unknown
  // command.
  bool operator()(const kelvora::shell::Invocation& call, const kelvora::shell::Responder& responder) const;

 private:
  std::shared_ptr<SerialWorker> worker_;
};

}  // namespace kelvora
