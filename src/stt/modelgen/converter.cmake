# The ggml model writer and the converter of the published checkpoint. They
# need nothing of whisper.cpp or ggml, so the converter also builds on its
# own (standalone/, for the model download before any build tree exists) and
# the fuzz tree can take the checkpoint header parser.
if(NOT TARGET kelvora_model_writer)
  include(${CMAKE_CURRENT_LIST_DIR}/../model_check.cmake)
  find_package(nlohmann_json 3 REQUIRED)
  set(here ${CMAKE_CURRENT_LIST_DIR})
  add_library(kelvora_model_writer STATIC ${here}/model_writer.cpp ${here}/mel_filters.cpp ${here}/half_float.cpp)
  kelvora_target(kelvora_model_writer)
  target_include_directories(kelvora_model_writer PUBLIC ${here})
  target_link_libraries(kelvora_model_writer PUBLIC kelvora_model_check)

  add_library(kelvora_checkpoint_parts STATIC ${here}/safetensors.cpp ${here}/byte_level.cpp)
  kelvora_target(kelvora_checkpoint_parts)
  target_include_directories(kelvora_checkpoint_parts PUBLIC ${here} ${here}/../../../common/include)
  target_link_libraries(kelvora_checkpoint_parts PUBLIC nlohmann_json::nlohmann_json)

  add_executable(kelvora_convert_model ${here}/convert_model.cpp)
  kelvora_target(kelvora_convert_model)
  target_link_libraries(kelvora_convert_model PRIVATE kelvora_model_writer kelvora_checkpoint_parts)
  if(WIN32)
    target_link_libraries(kelvora_convert_model PRIVATE shell32)  # the wide command line
  endif()
  set_target_properties(kelvora_convert_model PROPERTIES OUTPUT_NAME kelvora-convert-model)
endif()
