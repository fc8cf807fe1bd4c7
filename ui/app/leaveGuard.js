// Pages holding work that would be lost register a check here. The frame runs
// the checks before it discards the page for a reason other than navigation
// ("Çıkış", switching accounts); navigation asks through the router's own
// leave guard.
const checks = new Set()

// `check()` returns (or resolves with) true when the page may go. Returns the
// function that removes the check again.
export function guardLeaving(check) {
  checks.add(check)
  return () => checks.delete(check)
}

// Resolves with true when every page with unsaved work lets go; the checks
// ask one after the other and the first "no" ends the round.
export async function mayLeave() {
  for (const check of [...checks]) if (!(await check())) return false
  return true
}
