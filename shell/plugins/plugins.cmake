# Single-instance guard, URL opener, deep-link plugin and token store.
# Included by shell/CMakeLists.txt; the platform-neutral rules live in
# shell/plugins, the Linux mechanisms in shell/linux.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(_plugins_dir ${CMAKE_CURRENT_LIST_DIR})
set(_shell_dir ${_plugins_dir}/..)

# The plugins' rules over outside input (hand-over wire, links, URLs): plain
# functions, built in the fuzz tree too.
add_library(kelvora_plugin_rules STATIC
  ${_plugins_dir}/handover.cpp
  ${_plugins_dir}/url.cpp
  ${_plugins_dir}/deep_link.cpp
  ${_plugins_dir}/opener.cpp)
target_include_directories(kelvora_plugin_rules PUBLIC ${_shell_dir} ${_shell_dir}/include)
target_link_libraries(kelvora_plugin_rules PUBLIC kelvora::common)
kelvora_target(kelvora_plugin_rules)
if(KELVORA_FUZZ)
  return()
endif()

pkg_check_modules(KELVORA_PLUGIN_DEPS REQUIRED IMPORTED_TARGET gio-2.0 libsecret-1)

# Everything that needs no webview, so the guard and the token store can be
# tested as they are.
add_library(kelvora_shell_plugins STATIC
  ${_shell_dir}/linux/single_instance_socket.cpp
  ${_shell_dir}/linux/hand_over_receiver.cpp
  ${_shell_dir}/linux/single_instance_linux.cpp
  ${_shell_dir}/linux/token_store_secret.cpp
  ${_shell_dir}/linux/url_open_gio.cpp)
# Users include "plugins/plugins.h".
target_include_directories(kelvora_shell_plugins PUBLIC ${_shell_dir} ${_shell_dir}/include)
target_link_libraries(kelvora_shell_plugins PUBLIC kelvora_plugin_rules PkgConfig::KELVORA_PLUGIN_DEPS Threads::Threads)
kelvora_target(kelvora_shell_plugins)

# The plugins themselves speak the shell's plugin interface.
if(TARGET kelvora_shell)
  target_sources(kelvora_shell PRIVATE
    ${_plugins_dir}/single_instance_plugin.cpp
    ${_plugins_dir}/opener_plugin.cpp
    ${_plugins_dir}/deep_link_plugin.cpp
    ${_plugins_dir}/token_store_plugin.cpp)
  target_link_libraries(kelvora_shell PUBLIC kelvora_shell_plugins)
endif()

if(KELVORA_TESTS)
  set(_tests ${_plugins_dir}/tests)
  kelvora_test(NAME shell_plugins_rules_test
    SOURCES ${_tests}/handover_test.cpp ${_tests}/link_rules_test.cpp
    LIBS kelvora_plugin_rules
    LABELS unit shell TIMEOUT 60)
  target_include_directories(shell_plugins_rules_test PRIVATE ${_plugins_dir})

  add_executable(single_instance_probe ${_tests}/single_instance_probe.cpp)
  kelvora_target(single_instance_probe)
  target_link_libraries(single_instance_probe PRIVATE kelvora_shell_plugins)
  target_include_directories(single_instance_probe PRIVATE ${_plugins_dir})
  kelvora_test(NAME single_instance_test
    SOURCES ${_tests}/single_instance_test.cpp ${_tests}/child_process.cpp
    LIBS kelvora_shell_plugins
    LABELS shell asan tsan TIMEOUT 180)
  target_compile_definitions(single_instance_test PRIVATE PROBE_PATH="$<TARGET_FILE:single_instance_probe>")
  target_include_directories(single_instance_test PRIVATE ${_plugins_dir})
  add_dependencies(single_instance_test single_instance_probe)

  # One process per case: each needs a D-Bus session (or none) of its own.
  add_executable(token_store_test ${_tests}/token_store_test.cpp)
  kelvora_target(token_store_test)
  target_link_libraries(token_store_test PRIVATE kelvora_shell_plugins GTest::gtest GTest::gtest_main)
  target_include_directories(token_store_test PRIVATE ${_plugins_dir})
  foreach(mode keyring no-service silent)
    set(_flag "")
    if(NOT mode STREQUAL "keyring")
      set(_flag --${mode})
    endif()
    add_test(NAME token_store_${mode}_test COMMAND ${_tests}/with-keyring.sh ${_flag} $<TARGET_FILE:token_store_test>)
    set_tests_properties(token_store_${mode}_test PROPERTIES TIMEOUT 60 LABELS "shell;asan")
    if(KELVORA_SANITIZER_ENV)
      set_tests_properties(token_store_${mode}_test PROPERTIES ENVIRONMENT "${KELVORA_SANITIZER_ENV}")
    endif()
  endforeach()
endif()
