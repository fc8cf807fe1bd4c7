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

# The outbox of finished notes and drafts (SQLite in the user's data folder)
# and the checks of its page operations' arguments; built in the fuzz tree
# too. Not for Windows yet: there is no window there to use it, and Debian
# has no SQLite for mingw-w64.
if(NOT WIN32)
  pkg_check_modules(KELVORA_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  add_library(kelvora_outbox STATIC
    ${_plugins_dir}/outbox/outbox_store.cpp
    ${_plugins_dir}/outbox/outbox_args.cpp)
  target_include_directories(kelvora_outbox PUBLIC ${_plugins_dir}/outbox ${_shell_dir}/include)
  target_link_libraries(kelvora_outbox PUBLIC kelvora::common PkgConfig::KELVORA_SQLITE3)
  kelvora_target(kelvora_outbox)
  if(KELVORA_TESTS AND NOT KELVORA_FUZZ)
    kelvora_test(NAME outbox_store_test
      SOURCES ${_plugins_dir}/tests/outbox_store_test.cpp
      LIBS kelvora_outbox
      LABELS unit shell asan TIMEOUT 60)
  endif()
endif()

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
if(TARGET kelvora_outbox)
  target_sources(kelvora_shell PRIVATE ${_plugins_dir}/outbox/outbox_plugin.cpp)
  target_link_libraries(kelvora_shell PUBLIC kelvora_outbox)
  target_compile_definitions(kelvora_shell PUBLIC KELVORA_HAS_OUTBOX=1)
endif()

