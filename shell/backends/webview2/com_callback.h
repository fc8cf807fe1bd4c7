#pragma once
// A COM object for one WebView2 handler interface (an Invoke method), over a
// C++ callable with Invoke's parameters. Reference-counted by COM; hold it
// with Microsoft::WRL::ComPtr.
#include <functional>
#include <utility>

#include "webview2_mingw.h"

namespace kelvora::shell::detail {

template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class ComCallback;

template <typename Interface, typename... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Microsoft::WRL::RuntimeClass<Microsoft::WRL::RuntimeClassFlags<Microsoft::WRL::ClassicCom>, Interface> {
 public:
  template <typename F>
  explicit ComCallback(F&& f) : f_(std::forward<F>(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

 private:
  std::function<HRESULT(Args...)> f_;
};

template <typename Interface, typename F>
Microsoft::WRL::ComPtr<Interface> callback(F&& f) {
  return Microsoft::WRL::Make<ComCallback<Interface>>(std::forward<F>(f));
}

}  // namespace kelvora::shell::detail
