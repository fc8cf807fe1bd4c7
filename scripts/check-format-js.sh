#!/usr/bin/env bash
# Fails when a file of the pages (ui/), of the JavaScript tests and their
# helpers (tests/e2e/, tests/support/) or of the driven-app benchmark
# (bench/driven/) is not in the house style set by .prettierrc.json;
# scripts/format-js.sh rewrites them into it. Prettier comes with the page toolchain.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prettier=$root/ui/node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "check-format-js: $prettier is missing; run scripts/npm-deps.sh first" >&2
  exit 1
fi
# From the root, so that .prettierignore and .gitignore apply.
cd "$root"
exec "$prettier" --check ui tests/e2e tests/support bench/driven
