#!/usr/bin/env bash
# Builds the libFuzzer harnesses (build/fuzz, clang, ASan+UBSan) and runs each
# for a fixed number of executions, starting from a scratch copy of its seed
# corpus so the committed seeds stay as they are. Prints executions and
# findings per harness; exits non-zero when any harness found something.
#
# usage: scripts/fuzz.sh [RUNS] [NAME-FILTER]    (RUNS defaults to 1000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-1000000}
filter=${2:-}
cd "$root"
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DKELVORA_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
printf '%-32s %12s %9s\n' harness executions findings
while read -r binary corpus; do
  [ -n "$binary" ] || continue
  name=$(basename "$binary")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  mkdir -p "$work/$name/corpus" "$work/$name/findings"
  cp -r "$corpus"/. "$work/$name/corpus/"
  log="$work/$name/log"
  "$binary" -runs="$runs" -artifact_prefix="$work/$name/findings/" \
    -print_final_stats=1 "$work/$name/corpus" >"$log" 2>&1 || true
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  findings=$(find "$work/$name/findings" -type f | wc -l)
  printf '%-32s %12s %9s\n' "$name" "${executed:-?}" "$findings"
  if [ "$findings" -gt 0 ]; then
    status=1
    mkdir -p "$root/build/fuzz/findings/$name"
    cp "$work/$name/findings"/* "$root/build/fuzz/findings/$name/"
    tail -40 "$log"
  fi
done < build/fuzz/fuzzers.txt
exit $status
