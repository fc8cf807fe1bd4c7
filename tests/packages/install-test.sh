#!/usr/bin/env bash
# Installs kelvora-desktop, kelvora-model-tiny and kelvora-server from
# PACKAGE_DIR with apt-get on a machine with no network (a network namespace
# of its own, only loopback up), as a user would, checks them in use there
# (installed.test.js: the app transcribes with the packaged model), purges
# them and checks that nothing of them is left on disk. Installs system-wide:
# for throwaway machines (CI) only; skipped when not root. Whatever happens,
# the packages are purged at the end.
#   tests/packages/install-test.sh PACKAGE_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PACKAGE_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then
  echo "install test: SKIPPED (it installs the packages system-wide and needs root; run it as root on a throwaway machine)"
  exit 0
fi
desktop=$(echo "$dir"/kelvora-desktop_*_amd64.deb) model=$(echo "$dir"/kelvora-model-tiny_*_all.deb)
server=$(echo "$dir"/kelvora-server_*_amd64.deb)
[ -f "$desktop" ] && [ -f "$model" ] && [ -f "$server" ] || { echo "install test: no packages in $dir" >&2; exit 1; }

apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q)
export DEBIAN_FRONTEND=noninteractive
packages=(kelvora-desktop kelvora-model-tiny kelvora-server)
fail() { echo "install test: $*" >&2; exit 1; }
purge() { "${apt[@]}" purge "${packages[@]}" >/dev/null 2>&1 || true; }
offline() { "$root/tests/support/own-network.sh" "$@"; }
work=$(mktemp -d)
trap 'purge; rm -rf "$work"' EXIT
# A copy left by an interrupted run would hide what this one installs.
purge

offline timeout 300 "${apt[@]}" install --no-install-recommends "$desktop" "$model" "$server" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "apt-get install failed with no network"; }
dpkg-query -L "${packages[@]}" | sort -u >"$work/files"

# The model is the package's file, whole, where the app looks for it.
[ "$(readlink -f /usr/lib/kelvora-desktop/models/ggml-tiny.bin)" = /usr/share/kelvora-model-tiny/ggml-tiny.bin ] \
  || fail "models/ggml-tiny.bin does not lead to kelvora-model-tiny's model"
dpkg --verify "${packages[@]}" || fail "an installed file differs from its package"
# The menu and the scheme through the caches the triggers refreshed.
grep -q '^x-scheme-handler/kelvora=.*kelvora-desktop.desktop' /usr/share/applications/mimeinfo.cache \
  || fail "mimeinfo.cache does not name kelvora-desktop.desktop for kelvora: links"
[ /usr/share/icons/hicolor/icon-theme.cache -nt "$desktop" ] || fail "the hicolor icon cache was not refreshed"
# Replacing the model over the network fails cleanly offline and keeps the one there.
if offline kelvora-desktop-get-model </dev/null >"$work/get-model.log" 2>&1; then
  grep -q "already in place and verified" "$work/get-model.log" || fail "kelvora-desktop-get-model succeeded offline"
fi
dpkg --verify kelvora-model-tiny || fail "kelvora-desktop-get-model changed the packaged model"

KELVORA_ROOT=$root KELVORA_MODEL_DEB=$model offline timeout 600 node --test --test-reporter=spec \
  "$here/installed.test.js" || fail "the installed packages do not work"

purge
left=()
on_disk() { [ -e "$1" ] || [ -L "$1" ]; }
while read -r path; do
  # Folders the packages share with the system (/usr/bin, the icon theme, ...) stay.
  if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  if on_disk "$path"; then left+=("$path"); fi
done <"$work/files"
for path in /usr/lib/kelvora-desktop /usr/share/kelvora-model-tiny /var/lib/kelvora-server \
  /var/lib/private/kelvora-server /etc/kelvora-server.conf \
  /etc/systemd/system/multi-user.target.wants/kelvora-server.service; do
  if on_disk "$path"; then left+=("$path"); fi
done
if grep -qs kelvora /usr/share/applications/mimeinfo.cache; then left+=("kelvora in mimeinfo.cache"); fi
if dpkg-query -W "${packages[@]}" >/dev/null 2>&1; then left+=("the packages in dpkg's database"); fi
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "install test: the packages installed and worked with no network, and purged without a trace"
