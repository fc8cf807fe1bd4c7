#!/usr/bin/env bash
# Builds the release app and runs it beside the local reference service.
# One line per step; the whole output goes to a log file it names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/steps.sh
source scripts/lib/whisper-progress.sh
source scripts/lib/service.sh
port=8787
refuse_stranger() {
  [ "$(port_holder "$port")" = other ] || return 0
  echo "run.sh: port $port is taken by a program that is not a Kelvora service, and the app would talk to it." >&2
  echo "run.sh: stop that program (ss -ltnp 'sport = :$port' names it) and run scripts/run.sh again." >&2
  exit 1
}
# Before the build, which can take a quarter of an hour, and again after it.
refuse_stranger
steps_begin run
step "Installing Debian packages" scripts/install-deps.sh
step "Installing npm packages" scripts/npm-deps.sh
# The real speech model, fetched (or made from the hub's checkpoint) on first run; without it, a loud notice and the test model.
test_model=OFF
echo "== Fetching the speech model" >>"$KELVORA_STEPS_LOG"
notice=$(mktemp)
if scripts/ensure-model.sh >>"$KELVORA_STEPS_LOG" 2>"$notice"; then
  echo "Fetching the speech model: done"
else
  test_model=ON
  cat "$notice" >>"$KELVORA_STEPS_LOG"
  echo "Fetching the speech model: not possible; the notice:"
  # The boxed notice itself; the download's own lines are in the log.
  grep '^  \*' "$notice" || cat "$notice"
fi
rm -f "$notice"
step --progress whisper_progress "Building whisper.cpp (14 kernel sets, once per checkout)" \
  third_party/whisper/build-whisper.sh build/deps/whisper-portable /usr/bin/cc /usr/bin/c++ portable
step "Configuring the app" cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKELVORA_TESTS=OFF \
  -DKELVORA_BENCH=OFF -DKELVORA_ALLOW_TEST_MODEL=$test_model
step "Building the app and the service" cmake --build build/release -j"$(nproc)"

app=build/release/app/kelvora-desktop
server=build/release/server/kelvora-server
data="${XDG_DATA_HOME:-$HOME/.local/share}/kelvora-server"
# The pages talk to the service on this port, whoever holds it.
own_service=no
refuse_stranger
case $(port_holder "$port") in
  kelvora)
    steps_note "Using the Kelvora service already running on http://127.0.0.1:$port (this run leaves it running)"
    ;;
  *)
    mkdir -p "$data"
    echo "== the service" >>"$KELVORA_STEPS_LOG"
    # A session of its own: it may have to outlive this script (below).
    setsid "$server" --port "$port" --data-dir "$data" >>"$KELVORA_STEPS_LOG" 2>&1 </dev/null &
    server_pid=$!
    own_service=yes
    trap 'kill $server_pid 2>/dev/null || true' EXIT
    # Its own session keeps Ctrl-C from reaching it: the traps pass it on.
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    started=no
    for _ in $(seq 100); do
      kill -0 "$server_pid" 2>/dev/null || break
      if [ "$(port_holder "$port")" = kelvora ]; then
        started=yes
        break
      fi
      sleep 0.2
    done
    if [ "$started" != yes ]; then
      echo "run.sh: the service could not start on port $port; its last lines:" >&2
      tail -n 5 "$KELVORA_STEPS_LOG" | sed 's/^/  | /' >&2
      exit 1
    fi
    steps_note "Started the service on http://127.0.0.1:$port (data in $data)"
    ;;
esac

step "Registering kelvora: links" scripts/register-scheme.sh "$root/$app"
exec_prefix=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  steps_note "No display: running under Xvfb"
  exec_prefix+=(xvfb-run -a -s "-screen 0 1280x800x24")
fi
launch=("$app")
# The token store speaks to the Secret Service over the session bus. The
# bus's own chatter goes to the log; the app's standard error stays this
# script's (fd 9), so that on a terminal a fatal stop is written there.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  launch=(dbus-run-session -- sh -c 'exec "$0" 2>&9' "$app")
fi
if [ "$test_model" = ON ]; then
  echo "*** Running on the generated TEST model: speech is NOT recognised (models/download-tiny.sh fetches the real one) ***"
fi
if window_open; then
  steps_note "A Kelvora window is already open: it comes to the front (one window per user)"
else
  steps_note "Opening the window (close it to end this run)"
fi
status=0
if [ "${launch[0]}" = dbus-run-session ]; then
  "${exec_prefix[@]}" "${launch[@]}" 9>&2 2>>"$KELVORA_STEPS_LOG" || status=$?
else
  "${exec_prefix[@]}" "${launch[@]}" || status=$?
fi
# A window that was open before this run (it got the hand-over) may be
# using the service this run started: that service stays.
if [ "$own_service" = yes ] && window_open; then
  trap - EXIT
  echo "The service keeps running for the open Kelvora window (stop it with: kill $server_pid)"
fi
exit "$status"
