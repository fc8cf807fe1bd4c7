# One line per step on the terminal, the whole output in a log file; a
# failed step shows the log's tail. Sourced by scripts/run.sh and
# scripts/package.sh:
#   steps_begin NAME               opens build/logs/NAME-<time>.log and names it
#   step [--progress FUNC] "text" command args...
#                                  runs the command with its output in the log;
#                                  on a terminal, FUNC (given the log line the
#                                  step began at) tells its progress every second
#   steps_note "text"              a line on the terminal and in the log

steps_begin() {
  local dir=${KELVORA_LOG_DIR:-$root/build/logs}
  mkdir -p "$dir"
  KELVORA_STEPS_LOG="$dir/$1-$(date +%Y%m%d-%H%M%S).log"
  : >"$KELVORA_STEPS_LOG"
  echo "Full output: $KELVORA_STEPS_LOG"
}

steps_note() {
  echo "$*"
  echo "== $*" >>"$KELVORA_STEPS_LOG"
}

step() {
  local progress_of=""
  if [ "$1" = --progress ]; then
    progress_of=$2
    shift 2
  fi
  local text=$1 start=$SECONDS status=0 pid from progress
  shift
  echo "== $text" >>"$KELVORA_STEPS_LOG"
  from=$(($(wc -l <"$KELVORA_STEPS_LOG") + 1))
  if [ -t 1 ]; then
    printf '%s ...' "$text"
    "$@" >>"$KELVORA_STEPS_LOG" 2>&1 </dev/null &
    pid=$!
    local tick=0
    while kill -0 "$pid" 2>/dev/null; do
      # The progress once a second; a short step ends without waiting for it.
      if [ -n "$progress_of" ] && [ $((tick % 5)) -eq 0 ]; then
        progress=$("$progress_of" "$from")
        printf '\r\033[K%s ... %s' "$text" "$progress"
      fi
      tick=$((tick + 1))
      sleep 0.2
    done
    wait "$pid" || status=$?
    printf '\r\033[K'
  else
    "$@" >>"$KELVORA_STEPS_LOG" 2>&1 </dev/null || status=$?
  fi
  if [ "$status" -eq 0 ]; then
    echo "$text: done ($((SECONDS - start)) s)"
    return 0
  fi
  echo "$text: FAILED (status $status) after $((SECONDS - start)) s; the end of its output:"
  tail -n 40 "$KELVORA_STEPS_LOG" | sed 's/^/  | /'
  echo "Full output: $KELVORA_STEPS_LOG"
  return "$status"
}
