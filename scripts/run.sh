#!/usr/bin/env bash
# Builds the release app and runs it beside the local reference service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/npm-deps.sh
# The real speech model, fetched on first run; without it, a loud notice and the test model.
test_model=OFF
scripts/ensure-model.sh || test_model=ON
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKELVORA_TESTS=OFF -DKELVORA_BENCH=OFF \
  -DKELVORA_ALLOW_TEST_MODEL=$test_model
cmake --build build/release -j"$(nproc)"

app=build/release/app/kelvora-desktop
server=build/release/server/kelvora-server
data="${XDG_DATA_HOME:-$HOME/.local/share}/kelvora-server"
mkdir -p "$data"
"$server" --port 8787 --data-dir "$data" &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT

scripts/register-scheme.sh "$root/$app"
exec_prefix=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running under Xvfb" >&2
  exec_prefix+=(xvfb-run -a -s "-screen 0 1280x800x24")
fi
# The token store speaks to the Secret Service over the session bus.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec_prefix+=(dbus-run-session --)
fi
if [ "$test_model" = ON ]; then
  echo "*** Running on the generated TEST model: speech is NOT recognised (models/download-tiny.sh fetches the real one) ***" >&2
fi
"${exec_prefix[@]}" "$app"
