# Wall-clock time per phase of a script, printed as a table when it ends.
# Sourced by scripts/test.sh and scripts/test-windows.sh:
#   phase "name" command args...   runs the command, records its seconds
#   beside ID command args...      runs the command in the background at the
#                                  lowest CPU priority (usually a phase), its
#                                  output in build/logs/ID.log
#   wait_beside ID                 waits for it; fails, showing the end of
#                                  its log, when it failed
#   phases_report                  prints the table (also the failed phase)
# A script that runs another that also uses phases shares one record through
# KELVORA_PHASE_LOG, so the outer script prints one table for both.

kelvora_phases_sh=${BASH_SOURCE[0]}
if [ -z "${KELVORA_PHASE_LOG:-}" ]; then
  KELVORA_PHASE_LOG=$(mktemp "${TMPDIR:-/tmp}/kelvora-phases.XXXXXX")
  export KELVORA_PHASE_LOG
  kelvora_phase_owner=$$
  kelvora_phase_start=$SECONDS
fi
declare -gA kelvora_beside_pids=()

phase() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "==> $name"
  "$@" || status=$?
  printf '%s\t%s\t%s\t%s\n' "$name" "$((SECONDS - start))" "$status" "${KELVORA_PHASE_BESIDE:-}" >> "$KELVORA_PHASE_LOG"
  return "$status"
}

# A build beside tests: the tests wait on the app, the service and timers
# for much of their time, and at the lowest priority the build takes only
# the processor time they leave. Its own session, so it can be ended whole.
beside() {
  local id=$1 log=build/logs/$1.log
  shift
  mkdir -p build/logs
  echo "==> beside what follows, at low priority: $* (output in $log)"
  KELVORA_PHASE_BESIDE=1 setsid nice -n 19 bash -c 'source "$0"; "$@"' "$kelvora_phases_sh" "$@" > "$log" 2>&1 &
  kelvora_beside_pids[$id]=$!
}

wait_beside() {
  local id=$1 pid=${kelvora_beside_pids[$1]}
  unset "kelvora_beside_pids[$id]"
  if ! wait "$pid"; then
    echo "==> $id failed; the end of build/logs/$id.log:" >&2
    tail -n 80 "build/logs/$id.log" >&2
    return 1
  fi
}

phases_report() {
  local pid
  for pid in "${kelvora_beside_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  [ "${kelvora_phase_owner:-}" = "$$" ] || return 0
  [ -f "$KELVORA_PHASE_LOG" ] || return 0
  echo
  echo "Phases (wall-clock seconds; \"beside\": at low priority beside the phases after it):"
  awk -F'\t' '{ mark = $3 == 0 ? "" : "  FAILED (" $3 ")"; name = $4 == "" ? $1 : $1 " (beside)";
    printf "  %-44s %6d%s\n", name, $2, mark }' "$KELVORA_PHASE_LOG"
  printf '  %-44s %6d\n' "total" "$((SECONDS - kelvora_phase_start))"
  rm -f "$KELVORA_PHASE_LOG"
}
