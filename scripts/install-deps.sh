#!/usr/bin/env bash
# Installs every Debian package the project lists under scripts/deps/*.apt
# (one package a line), skipping those already installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
for p in $(sed 's/#.*//' "$here"/deps/*.apt); do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
# The machines ship Node.js 20; fall back to Debian's only where none is there.
command -v node >/dev/null || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
