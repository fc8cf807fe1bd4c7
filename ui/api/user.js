import { apiClient } from './client.js'
import { currentGeneration, endSession, isCurrent, userStore } from './session.js'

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
    if (applies()) userStore.user = data
  } catch {
    if (applies()) userStore.user = null
  } finally {
    if (load === latestLoad) userStore.loading = false
  }
}

// The sign-in view replaces the main layout at once; the tokens follow.
export function signOut() {
  return endSession()
}
