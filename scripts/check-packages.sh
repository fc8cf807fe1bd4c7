#!/usr/bin/env bash
# Makes the three Debian packages from an already built tree (CPack, the same
# packaging as scripts/package.sh) and checks them: lintian with no errors or
# warnings, the desktop entry, the AppStream metadata, and the service's unit
# (systemd-analyze verify, and its exposure score at most 2.0).
#   scripts/check-packages.sh BUILD_DIR      (packages land in BUILD_DIR/packages)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(realpath "$1")
rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake >"$build/cpack.log" 2>&1) \
  || { cat "$build/cpack.log" >&2; echo "check-packages: cpack failed" >&2; exit 1; }
debs=("$build"/packages/kelvora-desktop_*_amd64.deb "$build"/packages/kelvora-model-tiny_*_all.deb
  "$build"/packages/kelvora-server_*_amd64.deb)
status=0
check() {
  local what=$1
  shift
  if "$@"; then echo "  $what: clean"; else echo "  $what: FAILED" >&2; status=1; fi
}
# Every warning is either fixed or explained in docs/packages.md.
check lintian lintian --fail-on error,warning "${debs[@]}"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
check desktop-file-validate desktop-file-validate "$root/usr/share/applications/kelvora-desktop.desktop"
check "appstreamcli validate" appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/tr.kelvora.desktop.metainfo.xml"
# The unit against the package's own files, with the machine's units for the
# targets it names.
cp -rn /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
unit=usr/lib/systemd/system/kelvora-server.service
check "systemd-analyze verify" systemd-analyze verify --man=no --root="$root" "$root/$unit"
# Exposure on systemd's scale of 0-100 (the 0.0-10.0 it prints, times ten).
security() {
  systemd-analyze security --offline=true --threshold=20 --root="$root" kelvora-server.service >"$root/security.txt" 2>&1 \
    || { cat "$root/security.txt" >&2; return 1; }
  grep 'Overall exposure' "$root/security.txt"
}
check "systemd-analyze security (at most 2.0)" security
exit "$status"
