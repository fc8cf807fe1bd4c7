#!/bin/sh
# Runs a command in a network namespace of its own, with only loopback up.
# End-to-end tests that run the reference service on the pages' built-in
# address (127.0.0.1:8787) can then run side by side: each has its own
# 127.0.0.1. Everything the test starts (Xvfb, D-Bus, the app, WebDriver)
# stays inside with it, so their abstract sockets are private too.
#
# usage: own-network.sh COMMAND [ARGUMENT...]
set -eu
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own-network "$@"
