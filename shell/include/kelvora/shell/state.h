#pragma once
// Managed state: one shared object per type, registered once and handed to
// commands. Safe to use from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace kelvora::shell {

class StateStore {
 public:
  // Registers `value` for its type; false if that type is already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The managed object of type T, or null when none was registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kelvora::shell
