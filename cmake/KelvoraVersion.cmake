# The product version has one home: the "version" of ui/package.json, a
# semantic version such as 1.0.0-27 that the pages show and the shell
# reports. KELVORA_VERSION is that; KELVORA_DEB_VERSION is its Debian form
# (a pre-release sorts before its release: 1.0.0~27), with the commit added
# when the tree is not exactly at the tag v<version>:
# 1.0.0~27+git20261217223000.b77bef2 sorts after 1.0.0~27 and before 1.0.0~28.
# Read at configure time: scripts/package.sh configures afresh each run.
file(READ ${PROJECT_SOURCE_DIR}/ui/package.json kelvora_package_json)
string(JSON KELVORA_VERSION GET "${kelvora_package_json}" version)
string(REPLACE "-" "~" KELVORA_DEB_VERSION "${KELVORA_VERSION}")

find_package(Git QUIET)
set(kelvora_release_date "")
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} tag --points-at HEAD
    OUTPUT_VARIABLE kelvora_tags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%cd.%h --date=format:%Y%m%d%H%M%S
    OUTPUT_VARIABLE kelvora_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%cd --date=format:%Y-%m-%d
    OUTPUT_VARIABLE kelvora_release_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" kelvora_tags "${kelvora_tags}")
  if(kelvora_commit AND NOT "v${KELVORA_VERSION}" IN_LIST kelvora_tags)
    string(APPEND KELVORA_DEB_VERSION "+git${kelvora_commit}")
  endif()
endif()
if(NOT kelvora_release_date)
  string(TIMESTAMP kelvora_release_date "%Y-%m-%d" UTC)
endif()
set(KELVORA_RELEASE_DATE ${kelvora_release_date})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/package.json)
