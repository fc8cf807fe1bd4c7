# A test that the whisper.cpp this tree links and loads is the vendored
# version, and on Linux the shared build made from the vendored files.
file(STRINGS ${KELVORA_WHISPER_SOURCE_DIR}/CMakeLists.txt whisper_project REGEX "^project\\(\"whisper.cpp\" VERSION ")
string(REGEX REPLACE ".* VERSION ([0-9.]+).*" "\\1" KELVORA_WHISPER_VERSION "${whisper_project}")
if(NOT KELVORA_TESTS)
  return()
endif()
kelvora_test(NAME whisper_build_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/whisper_build_test.cpp
  LIBS kelvora::whisper LABELS "unit;tsan;windows" TIMEOUT 60)
target_compile_definitions(whisper_build_test PRIVATE KELVORA_WHISPER_VERSION="${KELVORA_WHISPER_VERSION}")
if(NOT WIN32)
  target_compile_definitions(whisper_build_test PRIVATE
    KELVORA_WHISPER_LIBRARY="${whisper_bin}/libwhisper.so"
    KELVORA_WHISPER_MANIFEST="${CMAKE_CURRENT_LIST_DIR}/upstream.sha256")
endif()
