#!/usr/bin/env bash
# Checks that a vendored tree is exactly the upstream files listed in its
# manifest: every listed file present with its upstream SHA-256, and no file
# that is not listed.
#
# usage: check-vendored.sh TREE MANIFEST
set -euo pipefail
tree=$1
manifest=$(realpath "$2")
cd "$tree"

status=0
if ! sha256sum --check --quiet --strict "$manifest"; then
  echo "check-vendored: files differ from upstream (see above)" >&2
  status=1
fi
extra=$(comm -13 <(cut -c67- "$manifest" | LC_ALL=C sort) <(find . -type f | LC_ALL=C sort))
if [ -n "$extra" ]; then
  echo "check-vendored: files not in the upstream manifest:" >&2
  echo "$extra" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "check-vendored: $(wc -l < "$manifest") files match upstream"
exit "$status"
