#pragma once
// One page call ("invoke") and the means to answer it.
#include <functional>
#include <memory>
#include <string>

#include <kelvora/shell/app.h>
#include <kelvora/shell/json.h>

namespace kelvora::shell {

// A reply: a JSON value on success; on failure the value the page's promise
// is rejected with (the core uses a bare message string).
struct Reply {
  bool ok = true;
  Json value;

  static Reply success(Json value = nullptr) { return {true, std::move(value)}; }
  static Reply failure(Json value) { return {false, std::move(value)}; }
};

// Answers one call exactly once; later answers are ignored. May be kept and
// answered later from any thread (the answer is marshalled to the main loop).
// A responder dropped without an answer rejects the call.
class Responder {
 public:
  explicit Responder(std::function<void(Reply)> send);
  void respond(Reply reply) const;
  void resolve(Json value = nullptr) const { respond(Reply::success(std::move(value))); }
  void reject(Json value) const { respond(Reply::failure(std::move(value))); }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string name;  // "start_recording" or "plugin:<plugin>|<op>"
  Json args = Json::object();
  std::string window;  // label of the calling window
  AppHandle app;
};

// A plugin operation's handler; runs on the main thread.
using OperationHandler = std::function<void(const Invocation&, Responder)>;

}  // namespace kelvora::shell
