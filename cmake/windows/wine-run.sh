#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, without a display.
# usage: wine-run.sh PREFIX PROGRAM [ARGS...]
#
# - One processor as seen from inside: whisper.cpp's threads wait for each
#   other through Wine's synchronisation, which makes two threads several
#   times slower than one. The app's own defaults stay untouched.
# - A UTF-8 locale, so that Turkish letters in arguments reach the wide
#   command line intact.
# - Wine's null graphics driver: windows exist (the app's window, its
#   messages and sizes) with nothing to show them on; and no crash dialog,
#   which nobody could close: a crash ends the program with a backtrace.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINE_CPU_TOPOLOGY=${WINE_CPU_TOPOLOGY:-1:0}
export LC_ALL=C.UTF-8
mkdir -p "$prefix"
# The first use creates the prefix; concurrent first uses would race.
if [ ! -f "$prefix/.kelvora-settings" ]; then
  (
    flock 9
    [ -f "$prefix/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    if [ ! -f "$prefix/.kelvora-settings" ]; then
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      # The desktop process reads the driver when it starts: the next
      # program gets a new one.
      wineserver -w
      touch "$prefix/.kelvora-settings"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
