// For loads that may overlap: each call starts a new load and returns a check
// that stays true only while no later load has been started, so an older
// answer can never replace a newer one.
export function latestOnly() {
  let latest = 0
  return () => {
    const mine = ++latest
    return () => mine === latest
  }
}
