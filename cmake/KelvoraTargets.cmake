# Warnings and sanitizers for the project's own targets only: third-party code
# (whisper.cpp, ggml) is built without them so sanitizer builds stay fast.
function(kelvora_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KELVORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KELVORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${KELVORA_SANITIZE})
  endif()
  if(KELVORA_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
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
