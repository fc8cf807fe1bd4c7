#!/usr/bin/env bash
# Fails when a source is not in the house style; scripts/format.sh rewrites
# them into it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/cpp-sources.sh | xargs -d '\n' clang-format --dry-run --Werror
scripts/format-js.sh --check
