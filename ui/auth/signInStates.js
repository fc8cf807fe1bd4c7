// The random values this app puts into the sign-in start addresses. The
// service hands the value back in its sign-in link; a link carrying one the
// app issued in the last ten minutes answers a sign-in the user started here,
// so it may be taken without asking. A link without one may come from anyone
// (a chat, a web page) and would sign the user into that person's account.
//
// The values are no secret: they only have to be unguessable for whoever
// makes a link. They are kept in the page's local storage, which survives a
// restart of the app, so that a link that starts the app again is recognised
// too. Where local storage is missing they are kept in memory.

export const kStateLifetimeMs = 10 * 60 * 1000
const kStorageKey = 'kelvora.sign-in-states'

let inMemory = []

function storage() {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function isEntry(entry) {
  return typeof entry?.value === 'string' && entry.value !== '' && Number.isFinite(entry.issued_at_ms)
}

function read() {
  const store = storage()
  if (!store) return inMemory
  try {
    const list = JSON.parse(store.getItem(kStorageKey) ?? '[]')
    return Array.isArray(list) ? list.filter(isEntry) : []
  } catch {
    return []
  }
}

function write(list) {
  inMemory = list
  try {
    storage()?.setItem(kStorageKey, JSON.stringify(list))
  } catch {
    // A full or refused storage: the value stays in memory for this run.
  }
}

const fresh = (now) => (entry) => entry.issued_at_ms <= now && now - entry.issued_at_ms < kStateLifetimeMs

function randomValue() {
  const bytes = new Uint8Array(16)
  globalThis.crypto.getRandomValues(bytes)
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
}

// A new value for one start address; older values stay valid until they expire.
export function issueSignInState(now = Date.now()) {
  const value = randomValue()
  write([...read().filter(fresh(now)), { value, issued_at_ms: now }])
  return value
}

// Whether `value` is one this app issued in the last ten minutes. A value
// answers one sign-in: once taken it is gone.
export function takeSignInState(value, now = Date.now()) {
  const valid = read().filter(fresh(now))
  const matching = typeof value === 'string' && value !== '' && valid.some((entry) => entry.value === value)
  write(valid.filter((entry) => entry.value !== value))
  return matching
}

// For tests: forget every issued value.
export function forgetSignInStatesForTests() {
  write([])
}
