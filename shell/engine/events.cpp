/*
 * Keeps the list of page event listeners and picks those an event should reach. Listeners are
 * added with a fresh id, removed singly or by window, and returned in registration order.
 */
#include <kelvora/shell/engine/events.h>

#include <algorithm>

namespace kelvora::shell::detail {

std::uint64_t EventRegistry::add(std::string window, std::string event, std::uint64_t handler,
                                 std::string target_label) {
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(window), std::move(event), handler, std::move(target_label)});
  return id;
}

// Window, event and id must all match, so knowing another window's id is not enough to remove its
// listener.
bool EventRegistry::remove(std::string_view window, std::string_view event, std::uint64_t id) {
  auto removed = std::erase_if(listeners_,
                               [&](const Listener& l) { return l.id == id && l.window == window && l.event == event; });
  return removed > 0;
}

void EventRegistry::clear_window(std::string_view window) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

// Returns copies, so a caller can walk the result while listeners are added or removed. An empty
// to_label skips both label tests.
std::vector<Listener> EventRegistry::matching(std::string_view event, std::string_view to_label) const {
  std::vector<Listener> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    if (!to_label.empty() && l.window != to_label) continue;
    // A listener that named a target window only hears events for that window.
    if (!l.target_label.empty() && !to_label.empty() && l.target_label != to_label) continue;
    out.push_back(l);
  }
  return out;
}

}  // namespace kelvora::shell::detail
