#!/usr/bin/env bash
# Starts a private PulseAudio server with a virtual microphone, for tests on
# headless machines (also as root). Usage: pulse-start.sh RUNTIME_DIR
# Clients reach it with XDG_RUNTIME_DIR=RUNTIME_DIR (or
# PULSE_SERVER=unix:RUNTIME_DIR/pulse/native). The default source "vmic"
# hears whatever is played to the default sink "vspk" (48 kHz stereo).
set -euo pipefail
dir=${1:?usage: pulse-start.sh RUNTIME_DIR}
mkdir -p "$dir/config"
chmod 700 "$dir"
export XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config HOME=$dir
unset PULSE_SERVER

cat >"$dir/vmic.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=vspk rate=48000 channels=2
load-module module-virtual-source source_name=vmic master=vspk.monitor
# A second sink fed from vmic keeps the capture path running; without it the
# first captured block arrives 0.3-2 s late.
load-module module-null-sink sink_name=keepalive rate=48000 channels=2
load-module module-loopback source=vmic sink=keepalive latency_msec=10
set-default-sink vspk
set-default-source vmic
suspend-sink vspk 1
suspend-sink vspk 0
PA

timeout 20 pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit=yes \
  --log-target=file:"$dir/pulse.log" -n -F "$dir/vmic.pa" 2>/dev/null
for _ in $(seq 100); do
  if timeout 5 pactl info >/dev/null 2>&1; then exit 0; fi
  sleep 0.1
done
echo "pulse-start: the server did not come up (see $dir/pulse.log)" >&2
exit 1
