#!/usr/bin/env bash
# Rewrites the pages (ui/), the JavaScript tests and their helpers (tests/e2e/,
# tests/support/) and the driven-app benchmark (bench/driven/) into the house
# style set by .prettierrc.json; scripts/check-format-js.sh checks it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prettier=$root/ui/node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "format-js: $prettier is missing; run scripts/npm-deps.sh first" >&2
  exit 1
fi
# From the root, so that .prettierignore and .gitignore apply.
cd "$root"
exec "$prettier" --write --log-level warn ui tests/e2e tests/support bench/driven
