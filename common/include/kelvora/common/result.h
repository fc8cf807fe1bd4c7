#pragma once
// Errors as values (std::expected is C++23): a Result holds either a value or
// an error. The error is an Error, a message handed to the caller as it
// stands, unless a module needs more (the audio layer's kinds of failure).
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace kelvora {

struct Error {
  std::string message;
};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // addressof: a COM pointer's operator& releases what it holds.
  T* operator->() { return std::addressof(value()); }
  const T* operator->() const { return std::addressof(value()); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool ok_ = true;
};

inline Result<void> success() { return {}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace kelvora
