#!/usr/bin/env bash
# Builds kelvora-convert-model on its own (src/stt/modelgen/standalone) into
# build/deps/model-converter, once, and prints its path. models/download-tiny.sh
# runs it in a source tree when it has to convert the hub's checkpoint.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KELVORA_DEPS_DIR:-$root/build/deps}/model-converter
mkdir -p "$out"
exec 9>"$out.lock"
flock 9
{
  cmake -S "$root/src/stt/modelgen/standalone" -B "$out" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$out" -j"$(nproc)"
} >"$out.log" 2>&1 || { cat "$out.log" >&2; echo "model-converter: the build failed" >&2; exit 1; }
echo "$out/kelvora-convert-model"
