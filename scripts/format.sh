#!/usr/bin/env bash
# Rewrites every source into the house style: C and C++ with clang-format
# (.clang-format), the pages and JavaScript with Prettier (.prettierrc.json).
# scripts/check-format.sh checks it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/cpp-sources.sh | xargs -d '\n' clang-format -i
scripts/format-js.sh
