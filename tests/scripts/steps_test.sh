#!/usr/bin/env bash
# scripts/lib/steps.sh: one line per step and nothing of the command's own
# output; a failed step shows its output's tail and the log's path and
# passes its status on; the log keeps everything. On a terminal (script(1)),
# the same lines, with the step's progress while it runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cat >"$root/demo.sh" <<DEMO
root=$root
source "$here/../../scripts/lib/steps.sh"
ticks() { echo "\$(tail -n +"\$1" "\$KELVORA_STEPS_LOG" | grep -c tick)/3 ticks"; }
steps_begin demo
step --progress ticks "Ticking" bash -c 'for i in 1 2 3; do echo tick; sleep 0.6; done'
step "Failing" bash -c 'for i in \$(seq 100); do echo line \$i; done; exit 3' || echo "status \$?"
DEMO
fails=0
check() {
  if grep -qE -- "$2" <<<"$3"; then echo "ok: $1"; else echo "FAIL: $1 (no /$2/ in:)"; echo "$3"; fails=1; fi
}
refute() {
  if grep -qE -- "$2" <<<"$3"; then echo "FAIL: $1 (/$2/ in:)"; echo "$3"; fails=1; else echo "ok: $1"; fi
}
out=$(bash "$root/demo.sh")
log=$(sed -n 's/^Full output: //p' <<<"$out" | head -n 1)
check "the log is named first" "^Full output: $root/build/logs/demo-" "$(head -n 1 <<<"$out")"
check "one line for a step that worked" "^Ticking: done \([0-9]+ s\)$" "$out"
refute "none of its output" "^tick$" "$out"
check "a failed step says so with its status" "^Failing: FAILED \(status 3\)" "$out"
check "and shows the end of its output" "^  \| line 100$" "$out"
refute "only the end" "^  \| line 60$" "$out"
check "and names the log again" "^Full output: $log$" "$(tail -n 2 <<<"$out")"
check "its status reaches the caller" "^status 3$" "$out"
check "the log keeps everything" "^line 1$" "$(cat "$log")"
tty=$(script -qec "bash $root/demo.sh" /dev/null | tr '\r' '\n')
check "on a terminal, the progress while it runs" "^(.\[K)?Ticking \.\.\. [0-3]/3 ticks" "$tty"
check "and the same line at the end" "Ticking: done \([0-9]+ s\)" "$tty"
exit "$fails"
