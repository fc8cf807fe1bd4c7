#!/usr/bin/env bash
# Installs kelvora-desktop and kelvora-server from PACKAGE_DIR with apt-get,
# as a user would, checks them in use (installed.test.js), purges both and
# checks that nothing of them is left on disk. Installs system-wide: for
# throwaway machines (CI) only; skipped when not root. Whatever happens, both
# packages are purged at the end.
#   tests/packages/install-test.sh PACKAGE_DIR TEST_MODEL
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PACKAGE_DIR TEST_MODEL" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
dir=$(realpath "$1") model=$(realpath "$2")
if [ "$(id -u)" -ne 0 ]; then
  echo "install test: SKIPPED (it installs the packages system-wide and needs root; run it as root on a throwaway machine)"
  exit 0
fi
desktop=$(echo "$dir"/kelvora-desktop_*_amd64.deb) server=$(echo "$dir"/kelvora-server_*_amd64.deb)
[ -f "$desktop" ] && [ -f "$server" ] || { echo "install test: no packages in $dir" >&2; exit 1; }

apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q)
export DEBIAN_FRONTEND=noninteractive
fail() { echo "install test: $*" >&2; exit 1; }
purge() { "${apt[@]}" purge kelvora-desktop kelvora-server >/dev/null 2>&1 || true; }
work=$(mktemp -d)
trap 'purge; rm -rf "$work"' EXIT
# A copy left by an interrupted run would hide what this one installs.
purge

# The model download fails at once (nothing listens on port 9): the path a
# machine without internet takes, which must not fail the installation.
KELVORA_MODEL_URL=http://127.0.0.1:9/ggml-tiny.bin KELVORA_CHECKPOINT_URL=http://127.0.0.1:9 timeout 300 \
  "${apt[@]}" install --no-install-recommends "$desktop" "$server" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
grep -F "kelvora-desktop: the speech model could not be downloaded now; get it later with: sudo kelvora-desktop-get-model" \
  "$work/install.log" >/dev/null || { cat "$work/install.log" >&2; fail "no line naming kelvora-desktop-get-model"; }
dpkg-query -L kelvora-desktop kelvora-server | sort -u >"$work/files"

# The menu and the scheme through the caches the triggers refreshed.
grep -q '^x-scheme-handler/kelvora=.*kelvora-desktop.desktop' /usr/share/applications/mimeinfo.cache \
  || fail "mimeinfo.cache does not name kelvora-desktop.desktop for kelvora: links"
[ /usr/share/icons/hicolor/icon-theme.cache -nt "$desktop" ] || fail "the hicolor icon cache was not refreshed"
[ ! -e /usr/lib/kelvora-desktop/models/ggml-tiny.bin ] || fail "a model file is there though the download failed"
if KELVORA_MODEL_URL=http://127.0.0.1:9/ggml-tiny.bin KELVORA_CHECKPOINT_URL=http://127.0.0.1:9 kelvora-desktop-get-model </dev/null >"$work/get-model.log" 2>&1; then
  fail "kelvora-desktop-get-model succeeded with an unreachable host"
fi
[ ! -e /usr/lib/kelvora-desktop/models/ggml-tiny.bin ] || fail "a failed kelvora-desktop-get-model left a model"

KELVORA_ROOT=$(cd "$here/../.." && pwd) KELVORA_INSTALL_TEST_MODEL=$model timeout 300 node --test --test-reporter=spec "$here/installed.test.js" \
  || fail "the installed packages do not work"

purge
left=()
on_disk() { [ -e "$1" ] || [ -L "$1" ]; }
while read -r path; do
  # Folders the packages share with the system (/usr/bin, the icon theme, ...) stay.
  if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  if on_disk "$path"; then left+=("$path"); fi
done <"$work/files"
for path in /usr/lib/kelvora-desktop /var/lib/kelvora-server /var/lib/private/kelvora-server /etc/kelvora-server.conf \
  /etc/systemd/system/multi-user.target.wants/kelvora-server.service; do
  if on_disk "$path"; then left+=("$path"); fi
done
if grep -qs kelvora /usr/share/applications/mimeinfo.cache; then left+=("kelvora in mimeinfo.cache"); fi
if dpkg-query -W kelvora-desktop kelvora-server >/dev/null 2>&1; then left+=("the packages in dpkg's database"); fi
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "install test: both packages installed, worked and purged without a trace"
