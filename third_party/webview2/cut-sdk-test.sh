#!/usr/bin/env bash
# cut-sdk.sh refuses a package whose SHA-512 is not the one in sdk.lock
# before writing anything, and, given the real package (kept beside the
# repository in shared/nuget when it is there), writes exactly the vendored
# files and manifest.
#
# usage: cut-sdk-test.sh [NUPKG]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
nupkg=${1:-$here/../../../shared/nuget/microsoft.web.webview2.1.0.3719.77.nupkg}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Any file will do for the refusal: a real package with one byte more, or,
# without the package, a zip archive that is not it.
if [ -f "$nupkg" ]; then
  cp "$nupkg" "$scratch/tampered.nupkg"
  printf ' ' >>"$scratch/tampered.nupkg"
else
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("LICENSE.txt", "x")' "$scratch/tampered.nupkg"
fi
if "$here/cut-sdk.sh" "$scratch/tampered.nupkg" "$scratch/tampered" >"$scratch/out" 2>&1; then
  echo "FAILED: a package with another SHA-512 was cut" >&2
  exit 1
fi
grep -q 'sdk.lock records' "$scratch/out" || { cat "$scratch/out" >&2; echo "FAILED: not refused for its SHA-512" >&2; exit 1; }
[ ! -e "$scratch/tampered/upstream" ] || { echo "FAILED: files written from a refused package" >&2; exit 1; }
echo "ok: a package with another SHA-512 is refused before anything is written"

if [ ! -f "$nupkg" ]; then
  echo "ok: skipped cutting the real package ($nupkg is not here)"
  exit 0
fi
"$here/cut-sdk.sh" "$nupkg" "$scratch/cut"
diff -r "$here/upstream" "$scratch/cut/upstream"
cmp "$here/upstream.sha256" "$scratch/cut/upstream.sha256"
echo "ok: the package cuts to exactly the vendored files and manifest"
