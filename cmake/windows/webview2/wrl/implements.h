// The part of WRL's <wrl/implements.h> that WebView2EnvironmentOptions.h
// uses, which mingw-w64 does not have: RuntimeClass and Implements for
// classic COM objects (IUnknown only, no weak references, no WinRT), and
// Make. Interface IDs come from __uuidof, so every interface used must be
// declared with __CRT_UUID_DECL first (webview2_uuids.h does that for the
// SDK's interfaces).
#pragma once
#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace Microsoft::WRL {

struct ClassicCom {};
template <typename Kind>
struct RuntimeClassFlags {};

namespace Details {

template <typename T>
concept InterfaceGroup = requires(T& t, REFIID riid, void** out) {
  t.CastToInterface(riid, out);
};

template <typename Self, typename Base>
bool cast_to(Self* self, REFIID riid, void** out) {
  if constexpr (InterfaceGroup<Base>) {
    return static_cast<Base*>(self)->CastToInterface(riid, out);
  } else {
    if (!IsEqualIID(riid, __uuidof(Base))) return false;
    *out = static_cast<Base*>(self);
    return true;
  }
}

template <typename First, typename...>
struct FirstOf {
  using type = First;
};

// The object's IUnknown: that of its first interface, the COM rule.
template <typename Base, typename Self>
IUnknown* identity_of(Self* self) {
  if constexpr (InterfaceGroup<Base>) {
    return static_cast<Base*>(self)->Identity();
  } else {
    return static_cast<Base*>(self);
  }
}

}  // namespace Details

// A group of interfaces implemented together by a RuntimeClass that lists it.
template <typename Flags, typename... Bases>
class Implements : public Bases... {
 public:
  bool CastToInterface(REFIID riid, void** out) {
    return (Details::cast_to<Implements, Bases>(this, riid, out) || ...);
  }
  IUnknown* Identity() { return Details::identity_of<typename Details::FirstOf<Bases...>::type>(this); }

 protected:
  virtual ~Implements() = default;
};

template <typename Flags, typename... Bases>
class RuntimeClass : public Bases... {
 public:
  RuntimeClass() = default;
  RuntimeClass(const RuntimeClass&) = delete;
  RuntimeClass& operator=(const RuntimeClass&) = delete;
  virtual ~RuntimeClass() = default;

  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, __uuidof(IUnknown))) {
      *out = Details::identity_of<typename Details::FirstOf<Bases...>::type>(this);
    } else if (!(Details::cast_to<RuntimeClass, Bases>(this, riid, out) || ...)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
  return object;
}

}  // namespace Microsoft::WRL
