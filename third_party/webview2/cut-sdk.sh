#!/usr/bin/env bash
# Writes the vendored WebView2 SDK files (third_party/webview2/upstream) and
# their manifest (upstream.sha256) from the NuGet package pinned in sdk.lock.
# Needs no network and no NuGet client: it reads the .nupkg (a zip archive)
# itself.
#
# The package's SHA-512 is checked against sdk.lock before anything of it is
# read; then the package must still declare LICENSE.txt as its licence, and
# that licence must be the one recorded in sdk.lock. Only the files the build
# uses are taken, byte for byte.
#
# usage: cut-sdk.sh PATH/TO/microsoft.web.webview2.VERSION.nupkg [OUT]
#        (OUT: where upstream/ and upstream.sha256 go; default this folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 NUPKG [OUT]" >&2; exit 2; }
nupkg=$(realpath "$1")
out=$(mkdir -p "${2:-$here}" && cd "${2:-$here}" && pwd)
lock=$here/sdk.lock
field() { sed -n "s/^$1=//p" "$lock"; }
package=$(field package) version=$(field version) sha512=$(field sha512) license_sha256=$(field license_sha256)

got=$(sha512sum "$nupkg" | cut -d' ' -f1 | xxd -r -p | base64 -w0)
if [ "$got" != "$sha512" ]; then
  echo "cut-sdk: $nupkg has SHA-512 $got, sdk.lock records $sha512 ($package $version)" >&2
  exit 1
fi

# The files the build uses: where the package holds each, and where it goes
# in upstream/ (the package's build/native/ folder left out of the path).
files=(
  LICENSE.txt
  build/native/include/WebView2.h
  build/native/include/WebView2EnvironmentOptions.h
  build/native/x64/WebView2Loader.dll
)
vendored_path() { echo "${1#build/native/}"; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 - "$nupkg" "$scratch" "$package.nuspec" "${files[@]}" <<'PY'
import sys, zipfile
archive, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
with zipfile.ZipFile(archive) as z:
    for name in names:
        z.extract(name, out)
PY
grep -q '<license type="file">LICENSE.txt</license>' "$scratch/$package.nuspec" ||
  { echo "cut-sdk: the package no longer declares LICENSE.txt as its licence" >&2; exit 1; }
echo "$license_sha256  $scratch/LICENSE.txt" | sha256sum --check --quiet ||
  { echo "cut-sdk: LICENSE.txt differs from the licence read and recorded in sdk.lock" >&2; exit 1; }

rm -rf "$out/upstream"
mkdir -p "$out/upstream"
vendored=()
for f in "${files[@]}"; do
  install -D -m 0644 "$scratch/$f" "$out/upstream/$(vendored_path "$f")"
  vendored+=("./$(vendored_path "$f")")
done
(cd "$out/upstream" && sha256sum "${vendored[@]}") >"$out/upstream.sha256"
echo "cut-sdk: $package $version checked (SHA-512, licence); ${#files[@]} files written to $out/upstream"
