#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server with the virtual
# microphone of pulse-start.sh, reachable through XDG_RUNTIME_DIR and
# PULSE_SERVER (which Wine's audio driver also follows), and stops the server
# afterwards. The command learns the server's folder from XDG_RUNTIME_DIR.
#   with-virtual-microphone.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/kelvora-vmic-XXXXXX)
trap '"$here/pulse-stop.sh" "$dir" >/dev/null 2>&1; rm -rf "$dir"' EXIT
"$here/pulse-start.sh" "$dir"
export XDG_RUNTIME_DIR=$dir PULSE_SERVER=unix:$dir/pulse/native
"$@"
