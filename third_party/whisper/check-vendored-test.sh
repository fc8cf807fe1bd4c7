#!/usr/bin/env bash
# The vendored-tree check must pass on an exact copy and fail on a copy with
# one changed byte, a missing file or an added file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fresh_copy() {
  rm -rf "$scratch/tree"
  cp -r "$here/../whisper.cpp" "$scratch/tree"
}
expect() {
  local want=$1 name=$2
  if "$here/../check-vendored.sh" "$scratch/tree" "$here/whisper.cpp.sha256" > "$scratch/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "FAILED: $name: expected $want, got $got" >&2
    cat "$scratch/out" >&2
    exit 1
  fi
  echo "ok: $name ($got)"
}

fresh_copy
expect pass "exact copy"

fresh_copy
printf ' ' >> "$scratch/tree/src/whisper.cpp"
expect fail "one byte appended to src/whisper.cpp"

fresh_copy
sed -i '1s/^/x/' "$scratch/tree/ggml/src/ggml.c"
expect fail "first byte of ggml/src/ggml.c changed"

fresh_copy
rm "$scratch/tree/LICENSE"
expect fail "LICENSE removed"

fresh_copy
echo '#define PATCHED 1' > "$scratch/tree/src/kelvora-patch.h"
expect fail "file added"
