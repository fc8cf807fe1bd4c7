// Pages holding work that would be lost register a check here. The frame runs
// the checks before it discards the page for a reason other than navigation
// ("Çıkış", switching accounts); navigation asks through the router's own
// leave guard.
const checks = new Set()

// `check()` returns true when the page may go. Returns the function that
// removes the check again.
export function guardLeaving(check) {
  checks.add(check)
  return () => checks.delete(check)
}

export function mayLeave() {
  return [...checks].every((check) => check())
}
