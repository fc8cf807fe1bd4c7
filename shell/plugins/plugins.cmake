# Single-instance guard, URL opener, deep-link plugin and token store.
# Included by shell/CMakeLists.txt. The platform-neutral rules live here; each
# platform's folder (shell/linux, shell/windows) builds kelvora_shell_plugins,
# the mechanisms that need no webview, from its own sources.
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
if(KELVORA_TESTS AND NOT KELVORA_FUZZ)
  kelvora_test(NAME shell_plugins_rules_test
    SOURCES ${_plugins_dir}/tests/handover_test.cpp ${_plugins_dir}/tests/link_rules_test.cpp
    LIBS kelvora_plugin_rules
    LABELS unit shell TIMEOUT 60)
  target_include_directories(shell_plugins_rules_test PRIVATE ${_plugins_dir})
endif()
if(KELVORA_FUZZ OR NOT TARGET kelvora_shell)
  return()
endif()

# The plugins themselves speak the shell's plugin interface.
target_sources(kelvora_shell PRIVATE
  ${_plugins_dir}/single_instance_plugin.cpp
  ${_plugins_dir}/opener_plugin.cpp
  ${_plugins_dir}/deep_link_plugin.cpp
  ${_plugins_dir}/token_store_plugin.cpp)
target_link_libraries(kelvora_shell PUBLIC kelvora_shell_plugins)

