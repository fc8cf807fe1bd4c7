# whisper.cpp for the Windows cross build: static libraries with the OpenMP
# runtime, built once per build tree by build-whisper-windows.sh.
set(whisper_build ${CMAKE_BINARY_DIR}/whisper-windows)
execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/build-whisper-windows.sh ${whisper_build} ${CMAKE_TOOLCHAIN_FILE}
  RESULT_VARIABLE whisper_result)
if(NOT whisper_result EQUAL 0)
  message(FATAL_ERROR "Building whisper.cpp for Windows failed (${whisper_result})")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/build-whisper-windows.sh
  ${CMAKE_CURRENT_LIST_DIR}/project/CMakeLists.txt
  ${CMAKE_CURRENT_LIST_DIR}/upstream.sha256)
file(STRINGS ${whisper_build}/libgomp.path whisper_gomp)

add_library(kelvora_whisper INTERFACE)
add_library(kelvora::whisper ALIAS kelvora_whisper)
# Static archives in dependency order, the OpenMP runtime last.
set(_lib ${whisper_build}/lib)
target_link_libraries(kelvora_whisper INTERFACE
  ${_lib}/libwhisper.a ${_lib}/ggml.a ${_lib}/ggml-cpu.a ${_lib}/ggml-base.a ${whisper_gomp})
target_include_directories(kelvora_whisper SYSTEM INTERFACE
  ${KELVORA_WHISPER_SOURCE_DIR}/include ${KELVORA_WHISPER_SOURCE_DIR}/ggml/include)
