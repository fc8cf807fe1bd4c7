# cmake -DMODEL=FILE -P cmake/check-model.cmake: fails unless FILE is the
# real whisper tiny model as models/download-tiny.sh checks it: the SHA-256
# that models/whisper-tiny.sha256 pins for the converted model, or the
# published file's size and SHA-1 named in models/download-tiny.sh. Run when
# a package or installer that carries the model is made.
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT DEFINED MODEL OR NOT EXISTS "${MODEL}")
  message(FATAL_ERROR "check-model: no model at '${MODEL}' (models/download-tiny.sh fetches or makes it)")
endif()
file(STRINGS ${root}/models/whisper-tiny.sha256 pinned REGEX "  ggml-tiny\\.bin$")
string(REGEX REPLACE " .*" "" pinned_sha256 "${pinned}")
file(STRINGS ${root}/models/download-tiny.sh published REGEX "^(size|sha1)=")
string(REGEX REPLACE ".*size=([0-9]+).*" "\\1" published_size "${published}")
string(REGEX REPLACE ".*sha1=([0-9a-f]+).*" "\\1" published_sha1 "${published}")
if(NOT pinned_sha256 MATCHES "^[0-9a-f]+$" OR NOT published_size MATCHES "^[0-9]+$")
  message(FATAL_ERROR "check-model: the pinned hashes could not be read from models/")
endif()
file(SHA256 "${MODEL}" sha256)
if(sha256 STREQUAL pinned_sha256)
  return()
endif()
file(SIZE "${MODEL}" size)
file(SHA1 "${MODEL}" sha1)
if(size EQUAL published_size AND sha1 STREQUAL published_sha1)
  return()
endif()
message(FATAL_ERROR "check-model: ${MODEL} is not the checked model (SHA-256 ${sha256})")
