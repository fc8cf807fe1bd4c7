/*
 * Gives app code its handles: AppHandle and Window keep no window state of their own but forward
 * to the platform. A Window holds a label and looks it up again on each call, so a closed window
 * yields an error, not a stale pointer. Responder separately carries one answer per call back
 * through a send function.
 */
#include <kelvora/shell/app.h>

#include <atomic>

#include <kelvora/shell/engine/runtime.h>
#include <kelvora/shell/invoke.h>

namespace kelvora::shell {

using detail::Runtime;

const AppConfig& AppHandle::config() const { return runtime_->config; }

StateStore& AppHandle::state_store() const { return runtime_->state; }

Result<void> AppHandle::emit(std::string event, Json payload) const {
  // Captured by value in place of this, so the handle may be gone when the task runs. Success
  // means queued, not delivered.
  auto runtime = runtime_;
  runtime->platform->post(
      [runtime, event = std::move(event), payload = std::move(payload)] { runtime->deliver(event, payload); });
  return success();
}

void AppHandle::run_on_main(std::function<void()> task) const { runtime_->platform->post(std::move(task)); }

bool AppHandle::on_main_thread() const { return runtime_->platform->on_main_thread(); }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  for (const auto& existing : runtime_->platform->window_labels()) {
    if (existing == label) return Window(runtime_, existing);
  }
  return std::nullopt;
}

Result<std::filesystem::path> AppHandle::resource_dir() const { return detail::executable_directory(); }

void AppHandle::exit(int status) const { runtime_->platform->quit(status); }

Result<void> Window::set_focus() const { return runtime_->platform->focus_window(label_); }

Result<void> Window::close() const { return runtime_->platform->close_window(label_); }

Result<std::string> Window::title() const {
  auto state = runtime_->platform->window_state(label_);
  if (!state) return failure("window " + label_ + " is closed");
  return state->title;
}

Result<std::pair<int, int>> Window::inner_size() const {
  auto state = runtime_->platform->window_state(label_);
  if (!state) return failure("window " + label_ + " is closed");
  return std::pair{state->inner_width, state->inner_height};
}

struct Responder::Shared {
  std::atomic<bool> answered{false};
  std::function<void(Reply)> send;

  // Runs when the last Responder copy goes; a call nobody answered still gets a failure reply.
  ~Shared() {
    if (!answered.exchange(true)) send(Reply::failure("the call was dropped without an answer"));
  }
};

Responder::Responder(std::function<void(Reply)> send) : shared_(std::make_shared<Shared>()) {
  shared_->send = std::move(send);
}

void Responder::respond(Reply reply) const {
  // exchange returns the old value, so of several answers, even from different threads, just the
  // first is sent.
  if (shared_->answered.exchange(true)) return;
  shared_->send(std::move(reply));
}

}  // namespace kelvora::shell
