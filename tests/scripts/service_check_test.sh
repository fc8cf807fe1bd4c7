#!/usr/bin/env bash
# scripts/lib/service.sh against the real things: a free port, the real
# Kelvora service, another program on the port; no window, then a window's
# lock held as the running app holds it.
#   service_check_test.sh KELVORA_SERVER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/service.sh"
server=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" = "$want" ]; then echo "ok: $what: $got"; else echo "FAIL: $what: got $got, want $want"; fails=1; fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_listening() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on $1" >&2
  return 1
}

port=$(free_port)
expect "a free port" free "$(port_holder "$port")"

mkdir -p "$work/data"
"$server" --port "$port" --data-dir "$work/data" >"$work/server.log" 2>&1 &
pids+=($!)
wait_listening "$port"
expect "the Kelvora service" kelvora "$(port_holder "$port")"

other=$(free_port)
# A web server that answers every page, just not as Kelvora does.
timeout 60 python3 -m http.server --bind 127.0.0.1 "$other" --directory "$work" >/dev/null 2>&1 &
pids+=($!)
wait_listening "$other"
expect "another web server" other "$(port_holder "$other")"
silent=$(free_port)
# A listener that never answers: the check gives up within its time limit.
timeout 60 python3 -c 'import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", '"$silent"')); s.listen(); time.sleep(60)' >/dev/null 2>&1 &
pids+=($!)
wait_listening "$silent"
expect "a listener that never answers" other "$(port_holder "$silent")"

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
expect "no window" closed "$(window_open && echo open || echo closed)"
lock="$XDG_RUNTIME_DIR/tr.kelvora.desktop-$(id -u).lock"
: >"$lock"
expect "a lock left by a window that ended" closed "$(window_open && echo open || echo closed)"
flock --no-fork "$lock" sleep 60 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do flock --nonblock "$lock" true 2>/dev/null || break; sleep 0.1; done
expect "a window holding its lock" open "$(window_open && echo open || echo closed)"
# Not private (group-writable): the app uses the fallback folder, and so does the check.
chmod 0770 "$XDG_RUNTIME_DIR"
expect "the fallback folder when the runtime folder is not private" \
  "${TMPDIR:-/tmp}/kelvora-runtime-$(id -u)" "$(kelvora_runtime_dir)"
exit "$fails"
