# The recording session joins the speech core to the audio input layer
# (audio/, added after this folder; targets resolve at generate time).
find_package(nlohmann_json 3 REQUIRED)

add_library(kelvora_recording STATIC ${CMAKE_CURRENT_LIST_DIR}/recording_session.cpp)
kelvora_target(kelvora_recording)
target_link_libraries(kelvora_recording PUBLIC kelvora_stt kelvora_audio nlohmann_json::nlohmann_json)
add_library(kelvora::recording ALIAS kelvora_recording)

# Their tests drive Linux processes; on Windows the recording session is
# tested through the WASAPI host (audio/tests).
if(KELVORA_TESTS AND NOT WIN32)
  # Scripted device: every set-up failure, stop and silence rule, also under
  # the sanitizer builds.
  kelvora_test(NAME recording_session_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_session_test.cpp
    LIBS kelvora_recording kelvora_audio_scripted
    LABELS unit tsan
    TIMEOUT 120)
endif()

if(KELVORA_TESTS AND NOT KELVORA_SANITIZE AND NOT WIN32)
  # A private PulseAudio server with a virtual microphone, started and
  # stopped by the test itself; real whisper.cpp with the mini test model.
  kelvora_test(NAME recording_session_audio_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_session_audio_test.cpp
    LIBS kelvora_recording kelvora_test_model_info
    LABELS audio
    TIMEOUT 120)
  target_compile_definitions(recording_session_audio_test PRIVATE KELVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(recording_session_audio_test kelvora_test_models)
endif()
