#!/usr/bin/env bash
# Prints the project's own C and C++ sources (vendored code excluded), one per
# line, for the formatting scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!:third_party/**'
