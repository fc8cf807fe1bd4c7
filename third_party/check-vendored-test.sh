#!/usr/bin/env bash
# The vendored-tree check must pass on an exact copy of TREE and fail on a
# copy with one byte appended to a file, the first byte of another changed, a
# file removed or a file added.
#
# usage: check-vendored-test.sh TREE MANIFEST APPEND_TO CHANGE_FIRST_OF REMOVE
#        (the last three: paths inside TREE)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(realpath "$1") manifest=$(realpath "$2") append_to=$3 change_first_of=$4 remove=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fresh_copy() {
  rm -rf "$scratch/tree"
  cp -r "$tree" "$scratch/tree"
}
expect() {
  local want=$1 name=$2
  if "$here/check-vendored.sh" "$scratch/tree" "$manifest" > "$scratch/out" 2>&1; then got=pass; else got=fail; fi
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
printf ' ' >> "$scratch/tree/$append_to"
expect fail "one byte appended to $append_to"

fresh_copy
# A byte-exact change, also for binary files: the first byte flipped.
first=$(head -c1 "$scratch/tree/$change_first_of" | od -An -tu1 | tr -d ' ')
printf "\\$(printf '%03o' $(( first ^ 1 )))" | dd of="$scratch/tree/$change_first_of" bs=1 count=1 conv=notrunc status=none
expect fail "first byte of $change_first_of changed"

fresh_copy
rm "$scratch/tree/$remove"
expect fail "$remove removed"

fresh_copy
echo '#define PATCHED 1' > "$scratch/tree/kelvora-patch.h"
expect fail "file added"
