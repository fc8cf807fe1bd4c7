#!/usr/bin/env bash
# Rewrites the pages (ui/), the JavaScript tests and their helpers
# (tests/e2e/, tests/packages/, tests/support/) and the driven-app benchmark
# (bench/driven/) into the house style set by .prettierrc.json; with
# --check, only fails when one is not in
# it. Prettier comes with the page toolchain.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prettier=$root/ui/node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "format-js: $prettier is missing; run scripts/npm-deps.sh first" >&2
  exit 1
fi
mode=(--write --log-level warn)
[ "${1:-}" = --check ] && mode=(--check)
# From the root, so that .prettierignore and .gitignore apply.
cd "$root"
exec "$prettier" "${mode[@]}" ui tests/e2e tests/packages tests/support bench/driven
