import { reactive } from 'vue'
import { removeTokenPair, storeTokenPair } from './tokenStore.js'

// The signed-in user as the service returned it; the frame re-renders on change.
// `unreachable`: the last load got no answer while tokens are stored, so the
// frame says the service cannot be reached instead of asking to sign in again.
export const userStore = reactive({
  user: null,
  loading: true,
  unreachable: false,
})

// Counts the times the stored account changed hands: every sign-out and every
// sign-in that stored its tokens starts a new generation. A renewal or sign-in
// exchange remembers the generation it started in and writes nothing once that
// has passed, so a late answer can neither undo a sign-out nor overwrite the
// account that signed in after it. `signOuts` counts the sign-outs alone: a
// sign-in exchange is dropped only by one of those, since of two sign-ins
// that cross, the one that finishes last is kept.
export const session = reactive({ generation: 0, signOuts: 0 })

export function currentGeneration() {
  return session.generation
}

export function isCurrent(generation) {
  return session.generation === generation
}

// Stores a renewed pair unless the session it belongs to has ended meanwhile;
// the check is repeated before each write because sign-out may come between them.
export async function storeRenewedPair(pair, generation) {
  if (!isCurrent(generation)) return false
  return storeTokenPair(pair, () => isCurrent(generation))
}

// A sign-in replaces whatever account was stored, as one new generation,
// unless the user signed out after `signOuts`. A sign-in that comes after it
// takes over, and this one's writes stop, so the pair stored is always one
// pair, the latest.
export async function storeSignInPair(pair, signOuts) {
  if (session.signOuts !== signOuts) return false
  session.generation += 1
  const mine = session.generation
  return storeTokenPair(pair, () => isCurrent(mine))
}

// Removes both tokens and shows the sign-in view at once. Never fails.
export async function endSession() {
  session.generation += 1
  session.signOuts += 1
  const removal = removeTokenPair()
  userStore.user = null
  userStore.unreachable = false
  await removal
}

// "Çıkış": the sign-in view replaces the main layout at once; the tokens follow.
export function signOut() {
  return endSession()
}

// A refused renewal ends the session it was started for, and no other.
export async function endSessionOf(generation) {
  if (isCurrent(generation)) await endSession()
}
