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

