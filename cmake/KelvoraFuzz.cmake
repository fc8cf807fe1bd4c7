# libFuzzer harnesses over the code that reads outside input. They exist only
# in the fuzz tree (clang, -DKELVORA_FUZZ=ON, see scripts/fuzz.sh), where every
# project target is built with coverage instrumentation and ASan+UBSan. CTest
# runs each harness once over its committed seed corpus (label "fuzz");
# scripts/fuzz.sh runs them for a fixed number of executions.
#
# kelvora_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir)
function(kelvora_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT KELVORA_FUZZ)
    return()
  endif()
  set(target fuzz_${F_NAME})
  add_executable(${target} ${F_SOURCES})
  kelvora_target(${target})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  # -runs=0: execute every seed once, then stop.
  add_test(NAME ${target}_corpus COMMAND ${target} -runs=0 ${F_CORPUS})
  set_tests_properties(${target}_corpus PROPERTIES LABELS fuzz TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY KELVORA_FUZZERS "$<TARGET_FILE:${target}> ${F_CORPUS}")
endfunction()

# Written at the end of the top-level list file: one "binary corpus" per line.
function(kelvora_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY KELVORA_FUZZERS)
  list(JOIN fuzzers "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()
