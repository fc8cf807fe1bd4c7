#!/usr/bin/env bash
# Cuts the part of an upstream whisper.cpp tree that a CPU-only x86-64 build
# and whisper-cli need, copies it into third_party/whisper.cpp and writes the
# upstream manifest lines of exactly those files into whisper.cpp.sha256.
#
# usage: cut-subset.sh UPSTREAM_TREE UPSTREAM_MANIFEST
set -euo pipefail
tree=$(cd "$1" && pwd) manifest=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
dest=$here/../whisper.cpp

# Paths (relative to the tree) kept; everything else is left out: other
# backends (CUDA, Metal, Vulkan...), other CPU architectures, bindings,
# models, tests and every example but the command-line one.
keep=(
  LICENSE CMakeLists.txt
  cmake/build-info.cmake cmake/git-vars.cmake cmake/DefaultTargetOptions.cmake
  cmake/whisper-config.cmake.in cmake/whisper.pc.in
  include src/CMakeLists.txt src/whisper.cpp src/whisper-arch.h
  ggml/CMakeLists.txt ggml/cmake ggml/include
  ggml/src/CMakeLists.txt ggml/src/ggml-cpu
  examples/cli/cli.cpp
  examples/common.h examples/common.cpp
  examples/common-whisper.h examples/common-whisper.cpp
  examples/grammar-parser.h examples/grammar-parser.cpp
  examples/miniaudio.h examples/stb_vorbis.c
)
drop='^ggml/src/ggml-cpu/(arch/(arm|loongarch|powerpc|riscv|s390|wasm)|kleidiai|spacemit)/'

cd "$tree"
{
  for path in "${keep[@]}"; do
    [ -e "$path" ] && find "$path" -type f
  done
  # The core of ggml: the files directly in ggml/src.
  find ggml/src -maxdepth 1 -type f ! -name CMakeLists.txt
} | sed 's|^\./||' | grep -Ev "$drop" | LC_ALL=C sort -u > /tmp/whisper-subset.$$

rm -rf "$dest"
mkdir -p "$dest"
tar -cf - -T /tmp/whisper-subset.$$ | tar -xf - -C "$dest"
# Manifest lines are "HASH  ./PATH", as sha256sum prints them from the root.
awk 'NR==FNR { want[$0] = 1; next } { path = substr($0, 67); sub(/^\.\//, "", path) } path in want' \
  /tmp/whisper-subset.$$ "$manifest" > "$here/whisper.cpp.sha256"
if [ "$(wc -l < "$here/whisper.cpp.sha256")" -ne "$(wc -l < /tmp/whisper-subset.$$)" ]; then
  echo "cut-subset: some kept files are missing from the manifest" >&2
  exit 1
fi
rm -f /tmp/whisper-subset.$$
echo "cut-subset: $(wc -l < "$here/whisper.cpp.sha256") files into $dest"
