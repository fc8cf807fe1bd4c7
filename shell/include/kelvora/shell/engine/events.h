#pragma once
// Listeners that pages registered through "plugin:event|listen". Main thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::shell::detail {

struct Listener {
  std::uint64_t id;    // the event id the page gets back
  std::string window;  // window whose page listens
  std::string event;
  std::uint64_t handler;     // the page's callback id
  std::string target_label;  // empty for target kind "Any"
};

class EventRegistry {
 public:
  std::uint64_t add(std::string window, std::string event, std::uint64_t handler, std::string target_label);
  bool remove(std::string_view window, std::string_view event, std::uint64_t id);
  // A page that navigates or reloads loses its listeners.
  void clear_window(std::string_view window);
  // Listeners of `event` in every window; `to_label` limits to one window.
  std::vector<Listener> matching(std::string_view event, std::string_view to_label = {}) const;

 private:
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kelvora::shell::detail
