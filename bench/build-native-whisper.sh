#!/usr/bin/env bash
# Builds whisper.cpp for this machine only (-march=native), for
# portable_bench's comparison. Never shipped; the test command skips it.
#
# usage: bench/build-native-whisper.sh [DEPS_DIR]    (default: build/deps)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$root/build/deps}
exec "$root/third_party/whisper/build-whisper.sh" "$deps/whisper-native" \
  "${CC:-/usr/bin/cc}" "${CXX:-/usr/bin/c++}" native
