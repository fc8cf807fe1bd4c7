#!/usr/bin/env bash
# Installs the npm packages of every folder that has a committed lock file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for lock in "$root"/ui/package-lock.json "$root"/tests/e2e/package-lock.json; do
  [ -f "$lock" ] || continue
  dir=$(dirname "$lock")
  flags=(--no-audit --no-fund)
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || ! cmp -s "$lock" "$dir/node_modules/.kelvora-lock"; then
    (cd "$dir" && npm ci "${flags[@]}" && cp package-lock.json node_modules/.kelvora-lock)
  fi
done
