#!/usr/bin/env bash
# Runs a command beside a PostgreSQL server of its own: a throwaway cluster
# made with initdb, listening only on a Unix socket in a temporary folder, and
# stopped and removed when the command ends, however it ends. The command
# finds the server through KELVORA_TEST_POSTGRES, a libpq URL of its
# maintenance database as a superuser; each test makes databases of its own.
set -euo pipefail
bindir=$(pg_config --bindir)
folder=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-pg-XXXXXX")
# PostgreSQL refuses to run as root; as root (CI's machines) the cluster
# belongs to the postgres account that Debian's package makes.
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$folder"
  as=(runuser -u postgres --)
fi
stop() {
  "${as[@]}" "$bindir/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap stop EXIT
trap 'exit 143' TERM INT
# Killed outright (a test runner's timeout), this shell runs no trap: a
# watcher in a session of its own stops the cluster once the shell is gone.
setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.5; done; shift; "$@" -m immediate stop; rm -rf "$0"' \
  "$folder" $$ "${as[@]}" "$bindir/pg_ctl" -D "$folder/data" </dev/null >/dev/null 2>&1 &

"${as[@]}" "$bindir/initdb" -D "$folder/data" --username=kelvora --auth=trust --encoding=UTF8 \
  --locale=C.UTF-8 --no-sync >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
# A test server: no TCP, and no waiting for the disk (a crash of the cluster
# itself is not what the tests are about; a crash of the service is, and the
# cluster outlives that). KELVORA_PG_DURABLE=1 keeps PostgreSQL's own
# settings, for benchmarks set beside SQLite's synced commits.
settings="-c listen_addresses='' -c unix_socket_directories='$folder' -c max_connections=400 -c shared_buffers=128MB"
[ "${KELVORA_PG_DURABLE:-0}" = 1 ] || settings+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
"${as[@]}" "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 start -o "$settings" >/dev/null ||
  { cat "$folder/server.log" >&2; exit 1; }

export KELVORA_TEST_POSTGRES="postgresql:///postgres?host=$folder&user=kelvora"
status=0
"$@" || status=$?
exit "$status"
