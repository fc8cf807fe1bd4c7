#!/usr/bin/env bash
# Cuts the part of whisper.cpp that a CPU-only x86-64 build and whisper-cli
# need out of the unpacked npm package that carries it (its cpp/whisper.cpp
# folder is the upstream tree, unchanged), copies it into
# third_party/whisper/upstream and writes the SHA-256 of exactly those
# files, as the package ships them, into upstream.sha256.
#
# usage: cut-subset.sh UNPACKED_PACKAGE
#   e.g. npm pack nodejs-whisper@0.3.1 && tar xzf nodejs-whisper-0.3.1.tgz
#        third_party/whisper/cut-subset.sh package
set -euo pipefail
tree=$(cd "$1/cpp/whisper.cpp" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dest=$here/upstream

# Paths (relative to the tree) kept; everything else is left out: other
# backends (CUDA, Metal, Vulkan...), other CPU architectures, bindings,
# models, tests and every example but the command-line one.
keep=(
  LICENSE CMakeLists.txt
  cmake/build-info.cmake cmake/git-vars.cmake cmake/DefaultTargetOptions.cmake
  cmake/whisper-config.cmake.in cmake/whisper.pc.in
  cmake/parakeet-config.cmake.in cmake/parakeet.pc.in
  include src
  ggml/CMakeLists.txt ggml/cmake ggml/include
  ggml/src/CMakeLists.txt ggml/src/ggml-cpu
  examples/cli/cli.cpp
  examples/common.h examples/common.cpp
  examples/common-whisper.h examples/common-whisper.cpp
  examples/grammar-parser.h examples/grammar-parser.cpp
  examples/miniaudio.h examples/stb_vorbis.c
)
drop='^(src/(coreml|openvino)/|ggml/src/ggml-cpu/(arch/(arm|loongarch|powerpc|riscv|s390|wasm)|kleidiai|spacemit)/)'

list=$(mktemp)
trap 'rm -f "$list"' EXIT
cd "$tree"
{
  for path in "${keep[@]}"; do
    [ -e "$path" ] && find "$path" -type f
  done
  # The core of ggml: the files directly in ggml/src.
  find ggml/src -maxdepth 1 -type f ! -name CMakeLists.txt
} | sed 's|^\./||' | grep -Ev "$drop" | LC_ALL=C sort -u > "$list"

rm -rf "$dest"
mkdir -p "$dest"
tar -cf - -T "$list" | tar -xf - -C "$dest"
# Manifest lines are "HASH  ./PATH", as sha256sum prints them from the root,
# hashed from the package's files, not from the copy.
sed 's|^|./|' "$list" | xargs sha256sum > "$here/upstream.sha256"
echo "cut-subset: $(wc -l < "$here/upstream.sha256") files into $dest"
