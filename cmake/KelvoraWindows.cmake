# The Windows cross build (mingw-w64, see cmake/toolchains): the core only,
# tested under Wine. Included by the top-level CMakeLists.txt when WIN32.

# Self-contained programs: no libstdc++, libgcc or winpthread DLL beside them.
add_link_options(-static)
# windows.h without its min/max macros and rarely used parts, for our code;
# M_PI and friends from <cmath>.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN _USE_MATH_DEFINES)

# Test programs (and the test model generator) run under Wine, through a
# wrapper that keeps Wine's state in a private prefix of this build tree.
set(KELVORA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Private Wine prefix for the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh ${KELVORA_WINE_PREFIX})

# GoogleTest is built from Debian's sources for the target; the Linux
# libraries cannot be linked into a Windows program.
if(KELVORA_TESTS)
  set(KELVORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: libgtest-dev)")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KELVORA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# nlohmann/json is header-only: its headers serve any target, but the host's
# include folder as a whole must not be seen by the cross compiler. A package
# of our own here points at those headers alone.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
file(CREATE_LINK /usr/include/nlohmann ${_host_headers}/nlohmann SYMBOLIC)
file(WRITE ${_host_headers}/nlohmann_jsonConfig.cmake "
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_host_headers})
endif()
")
file(WRITE ${_host_headers}/nlohmann_jsonConfigVersion.cmake "
set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
")
set(nlohmann_json_DIR ${_host_headers} CACHE PATH "nlohmann/json headers for the cross build" FORCE)

# The WebView2 SDK, restored from NuGet and checked by its script (a no-op
# once done): its two headers, made compilable for mingw-w64 by the headers
# in cmake/windows/webview2 (webview2_mingw.h says what they change), and the
# x64 loader DLL that goes beside the executable.
set(KELVORA_WEBVIEW2_SDK ${PROJECT_SOURCE_DIR}/build/deps/webview2 CACHE PATH "The checked WebView2 SDK (third_party/webview2/fetch-sdk.sh)")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/third_party/webview2/fetch-sdk.sh ${KELVORA_WEBVIEW2_SDK}
  RESULT_VARIABLE _webview2_fetched)
if(NOT _webview2_fetched EQUAL 0)
  message(FATAL_ERROR "The WebView2 SDK could not be restored and checked (see above)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/third_party/webview2/sdk.lock)
add_library(webview2_sdk INTERFACE IMPORTED GLOBAL)
target_include_directories(webview2_sdk SYSTEM INTERFACE
  ${CMAKE_CURRENT_LIST_DIR}/windows/webview2 ${KELVORA_WEBVIEW2_SDK}/include)
target_link_libraries(webview2_sdk INTERFACE ole32 oleaut32 uuid)
set(KELVORA_WEBVIEW2_LOADER ${KELVORA_WEBVIEW2_SDK}/x64/WebView2Loader.dll CACHE INTERNAL "")
set(KELVORA_WEBVIEW2_LICENSE ${KELVORA_WEBVIEW2_SDK}/LICENSE.txt CACHE INTERNAL "")
