#!/bin/sh
# Runs a test with a throwaway HOME in a D-Bus session of its own that holds
# an unlocked GNOME Keyring (the Secret Service), or with no Secret Service:
#   with-keyring.sh [--no-service | --silent] COMMAND...
set -eu
mode=keyring
case "${1:-}" in
  --no-service) mode=no-service; shift ;;
  --silent) mode=silent; shift ;;
esac
home=$(mktemp -d /tmp/kelvora-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" KELVORA_TOKEN_TEST="$mode"
unset DISPLAY WAYLAND_DISPLAY
if [ "$mode" != keyring ]; then
  # A bus address that leads nowhere: no Secret Service can be reached or
  # started on demand.
  DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$@"
  exit
fi
dbus-run-session -- sh -c '
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
