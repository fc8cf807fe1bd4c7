# Warnings and sanitizers for the project's own targets only: third-party code
# (whisper.cpp, ggml) is built without them so sanitizer builds stay fast.
function(kelvora_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KELVORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KELVORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${KELVORA_SANITIZE})
  endif()
endfunction()

# A test program run by CTest with its own timeout and labels.
# kelvora_test(NAME name SOURCES ... LIBS ... LABELS ... TIMEOUT seconds)
function(kelvora_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  kelvora_target(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
