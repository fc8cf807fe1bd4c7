# The model file's structure check on its own: it needs nothing of whisper.cpp
# or ggml, so the fuzz tree (which builds neither) can link it.
if(NOT TARGET kelvora_model_check)
  add_library(kelvora_model_check STATIC
    ${CMAKE_CURRENT_LIST_DIR}/model_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_check.cpp)
  kelvora_target(kelvora_model_check)
  target_include_directories(kelvora_model_check PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
endif()
