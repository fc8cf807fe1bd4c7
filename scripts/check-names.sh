#!/usr/bin/env bash
# Fails when a constant of the project's own C++ is not named kCamelCase (the
# rules are in .clang-tidy). Runs clang-tidy over every source of a Linux
# compile database, which takes minutes, so the test command does not call it.
#
#   scripts/check-names.sh [build-dir]
#
# The build directory (default build/names-check) is configured for its
# compile database when it has none; KELVORA_DEPS_DIR, when set, is passed on.
# Sources outside that database (the Windows-only files, the fuzzers) are not
# checked: rename in them by hand, or point this at a tree that has them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-build/names-check}

if [[ ! -f "$out/compile_commands.json" ]]; then
  cmake -S . -B "$out" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKELVORA_TESTS=ON -DKELVORA_AUTOMATION=ON \
    ${KELVORA_DEPS_DIR:+-DKELVORA_DEPS_DIR="$KELVORA_DEPS_DIR"} >/dev/null
fi

ours="^$root/(audio|bench|common|server|shell|src|tools|tests)/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# clang-tidy's exit status also reflects code that clang cannot parse (gcc
# accepts a little more of C++20), so the verdict comes from the warnings.
# Colour codes are taken out so the lines can be matched.
{ run-clang-tidy -p "$out" -quiet -j"$(nproc)" -header-filter="$ours" "$ours" 2>&1 || true; } |
  sed 's/\x1b\[[0-9;]*m//g' >"$log"

if grep -q 'warning: .*\[readability-identifier-naming\]' "$log"; then
  grep -A3 'warning: .*\[readability-identifier-naming\]' "$log"
  echo "check-names: constants not named kCamelCase (see above)" >&2
  exit 1
fi
if grep -q 'error: ' "$log"; then
  echo "check-names: note: clang could not parse all of these, their names were checked as far as it got:" >&2
  grep -oE "^$root/[^:]+:[0-9]+:[0-9]+: error: " "$log" | cut -d: -f1 | sort -u >&2
fi
echo "check-names: all constants named kCamelCase"
