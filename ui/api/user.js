import { noAnswer } from '../helpers/failures.js'
import { tokenStore } from './bridge.js'
import { apiClient } from './client.js'
import { currentGeneration, endSession, isCurrent, userStore } from './session.js'
import { accessTokenKey } from './tokens.js'

export { userStore }

// Only the latest load of the latest session sets the user: an answer for an
// account that was signed out (or replaced) meanwhile is dropped.
let latestLoad = 0

export async function loadUser() {
  const load = ++latestLoad
  const generation = currentGeneration()
  const applies = () => load === latestLoad && isCurrent(generation)
  userStore.loading = true
  try {
    const { data } = await apiClient.get('/users/me')
    if (applies()) {
      userStore.user = data
      userStore.unreachable = false
    }
  } catch (error) {
    // Without an answer the stored session may well be good: it is kept, and
    // the frame offers to try again rather than to sign in.
    const unreachable = noAnswer(error) && Boolean(await tokenStore.get(accessTokenKey).catch(() => null))
    if (applies()) {
      userStore.user = null
      userStore.unreachable = unreachable
    }
  } finally {
    if (load === latestLoad) userStore.loading = false
  }
}

// The sign-in view replaces the main layout at once; the tokens follow.
export function signOut() {
  return endSession()
}
