# Warnings and sanitizers for the project's own targets only: third-party code
# (whisper.cpp, ggml) is built without them so sanitizer builds stay fast.
# kelvora_target(target [PCH donor]): the precompiled headers to reuse,
# kelvora_pch_common unless named (see kelvora_pch_donor below).
function(kelvora_target target)
  cmake_parse_arguments(K "" "PCH" "" ${ARGN})
  kelvora_target_flags(${target})
  get_property(pch GLOBAL PROPERTY KELVORA_PCH_ENABLED)
  if(pch)
    if(NOT K_PCH)
      set(K_PCH kelvora_pch_common)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${K_PCH})
  endif()
endfunction()

function(kelvora_target_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NOT WIN32)
    # On every target, whether or not a library's flags bring it: a
    # precompiled header is only used where _REENTRANT is as it was made.
    target_compile_options(${target} PRIVATE -pthread)
  endif()
  if(KELVORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KELVORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${KELVORA_SANITIZE})
  endif()
  if(KELVORA_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Precompiled headers. nlohmann/json and GoogleTest cost about 1.9 and 1.3 s
# of parsing in every file that includes them, more than many of our files
# take to compile otherwise. Each tree precompiles them once, with its own
# targets' flags, in a donor target that the project's targets reuse:
# kelvora_pch_common (the standard library and nlohmann/json), or
# kelvora_pch_test (GoogleTest as well) for tests. cpp-httplib stays out:
# its pkg-config flags change what its header declares, and a set of its own
# for the service's targets measured no faster. Not in the Windows tree
# (mingw-w64), where they measured no faster either and which so keeps every
# file including what it uses. A donor's flags that a target does not share
# make GCC pass over the header (-Winvalid-pch says so) and clang refuse it,
# never compile something else.
option(KELVORA_PCH "Precompile the heaviest third-party headers" ON)
set(KELVORA_PCH_COMMON_HEADERS <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <thread> <vector> <nlohmann/json.hpp>)

function(kelvora_enable_precompiled_headers)
  if(NOT KELVORA_PCH OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  find_package(nlohmann_json 3 REQUIRED)
  set_property(GLOBAL PROPERTY KELVORA_PCH_ENABLED ON)
  kelvora_pch_donor(kelvora_pch_common LIBS nlohmann_json::nlohmann_json)
  if(KELVORA_TESTS)
    kelvora_pch_donor(kelvora_pch_test HEADERS <gtest/gtest.h> LIBS nlohmann_json::nlohmann_json GTest::gtest)
  endif()
endfunction()

# kelvora_pch_donor(name HEADERS ... LIBS ...): the common headers and these,
# precompiled with the flags that LIBS bring.
function(kelvora_pch_donor name)
  cmake_parse_arguments(D "" "" "HEADERS;LIBS" ${ARGN})
  get_property(enabled GLOBAL PROPERTY KELVORA_PCH_ENABLED)
  if(NOT enabled)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/kelvora_pch_donor.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Only precompiled headers are made from this file.\n")
  endif()
  add_library(${name} OBJECT ${source})
  kelvora_target_flags(${name})
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  target_precompile_headers(${name} PRIVATE ${KELVORA_PCH_COMMON_HEADERS} ${D_HEADERS})
endfunction()

# A test program run by CTest with its own timeout and labels.
# kelvora_test(NAME name SOURCES ... LIBS ... LABELS ... TIMEOUT seconds)
function(kelvora_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  kelvora_target(${T_NAME} PCH kelvora_pch_test)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY KELVORA_TESTS_LABELLED_${label} ${T_NAME})
  endforeach()
endfunction()

# kelvora_tests_<label>: builds the programs of every test with that label and
# nothing else, for a tree that runs only those tests (the ThreadSanitizer
# tree). Their names go to kelvora-tests-<label>.txt: a test given the label
# without kelvora_test() would run whatever binary an earlier build left, so
# the test command compares that list with what CTest would run.
function(kelvora_label_target label)
  get_property(targets GLOBAL PROPERTY KELVORA_TESTS_LABELLED_${label})
  add_custom_target(kelvora_tests_${label})
  if(targets)
    add_dependencies(kelvora_tests_${label} ${targets})
  endif()
  list(SORT targets)
  list(JOIN targets "\n" lines)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kelvora-tests-${label}.txt CONTENT "${lines}\n")
endfunction()
