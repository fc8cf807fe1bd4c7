# Wall-clock time per phase of a script, printed as a table when it ends.
# Sourced by scripts/test.sh and scripts/test-windows.sh:
#   phase "name" command args...   runs the command, records its seconds
#   phases_report                  prints the table (also the failed phase)
# A script that runs another that also uses phases shares one record through
# KELVORA_PHASE_LOG, so the outer script prints one table for both.

if [ -z "${KELVORA_PHASE_LOG:-}" ]; then
  KELVORA_PHASE_LOG=$(mktemp "${TMPDIR:-/tmp}/kelvora-phases.XXXXXX")
  export KELVORA_PHASE_LOG
  kelvora_phase_owner=$$
  kelvora_phase_start=$SECONDS
fi

phase() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "==> $name"
  "$@" || status=$?
  printf '%s\t%s\t%s\n' "$name" "$((SECONDS - start))" "$status" >> "$KELVORA_PHASE_LOG"
  return "$status"
}

phases_report() {
  [ "${kelvora_phase_owner:-}" = "$$" ] || return 0
  [ -f "$KELVORA_PHASE_LOG" ] || return 0
  echo
  echo "Phases (wall-clock seconds):"
  awk -F'\t' '{ mark = $3 == 0 ? "" : "  FAILED (" $3 ")"; printf "  %-44s %6d%s\n", $1, $2, mark }' "$KELVORA_PHASE_LOG"
  printf '  %-44s %6d\n' "total" "$((SECONDS - kelvora_phase_start))"
  rm -f "$KELVORA_PHASE_LOG"
}
