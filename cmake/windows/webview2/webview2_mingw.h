// The WebView2 SDK's headers as mingw-w64 can compile them; include this
// instead of <WebView2.h>. What differs from the Windows SDK they were made
// for:
// - DEFINE_ENUM_FLAG_OPERATORS: mingw-w64 10's operators are not constexpr,
//   and WebView2EnvironmentOptions.h uses them in a constant; redefined here
//   as the Windows SDK has them.
// - <EventToken.h> and <wrl/implements.h>: see the headers beside this one.
// - __uuidof of the SDK's interfaces: gcc ignores MIDL's uuid attributes, so
//   webview2_uuids.h (generated from the vendored header by
//   third_party/webview2/make-uuids.sh at configure time) declares them.
#pragma once
#include <windows.h>
#include <objbase.h>

#undef DEFINE_ENUM_FLAG_OPERATORS
#define DEFINE_ENUM_FLAG_OPERATORS(ENUMTYPE)                                                            \
  extern "C++" {                                                                                        \
  inline constexpr ENUMTYPE operator|(ENUMTYPE a, ENUMTYPE b) { return ENUMTYPE(((int)a) | ((int)b)); } \
  inline ENUMTYPE& operator|=(ENUMTYPE& a, ENUMTYPE b) { return (ENUMTYPE&)(((int&)a) |= ((int)b)); }   \
  inline constexpr ENUMTYPE operator&(ENUMTYPE a, ENUMTYPE b) { return ENUMTYPE(((int)a) & ((int)b)); } \
  inline ENUMTYPE& operator&=(ENUMTYPE& a, ENUMTYPE b) { return (ENUMTYPE&)(((int&)a) &= ((int)b)); }   \
  inline constexpr ENUMTYPE operator~(ENUMTYPE a) { return ENUMTYPE(~((int)a)); }                       \
  inline constexpr ENUMTYPE operator^(ENUMTYPE a, ENUMTYPE b) { return ENUMTYPE(((int)a) ^ ((int)b)); } \
  inline ENUMTYPE& operator^=(ENUMTYPE& a, ENUMTYPE b) { return (ENUMTYPE&)(((int&)a) ^= ((int)b)); }   \
  }

#include <WebView2.h>
#include <webview2_uuids.h>
#include <WebView2EnvironmentOptions.h>
