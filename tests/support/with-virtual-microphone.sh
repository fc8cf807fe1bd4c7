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
status=0
"$@" || status=$?
# A failure may be the server's: its log goes with it.
if [ "$status" -ne 0 ]; then
  echo "with-virtual-microphone: the command failed ($status); the server's log:" >&2
  tail -n 40 "$dir/pulse.log" >&2 2>/dev/null || true
fi
exit "$status"
