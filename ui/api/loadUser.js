// Loads the signed-in user from the service into userStore (session.js). It
// is a module apart because it asks the service, and the API client itself
// builds on the session: in session.js the two would import each other.
import { noAnswer } from '../helpers/failures.js'
import { retryDelayAfter } from '../helpers/retryDelay.js'
import { currentGeneration, isCurrent, userStore } from './session.js'
import { accessTokenKey, tokenStore } from './tokenStore.js'
import { fetchCurrentUser } from './users.js'

// While the service cannot be reached, the load is tried again by itself,
// 1 s doubling to 60 s apart: notes kept in the outbox then go out once it is
// back, even if nobody is at the window.
let unreachableTries = 0
let retryTimer = null

function retryWhileUnreachable() {
  clearTimeout(retryTimer)
  retryTimer = null
  if (!userStore.unreachable) {
    unreachableTries = 0
    return
  }
  unreachableTries += 1
  retryTimer = setTimeout(() => loadUser({ quietly: true }), retryDelayAfter(unreachableTries))
}

// Only the latest load of the latest session sets the user: an answer for an
// account that was signed out (or replaced) meanwhile is dropped.
let latestLoad = 0

// `quietly`: a retry of its own, which keeps the view as it is meanwhile.
export async function loadUser({ quietly = false } = {}) {
  const load = ++latestLoad
  const generation = currentGeneration()
  const applies = () => load === latestLoad && isCurrent(generation)
  if (!quietly) userStore.loading = true
  try {
    const { data } = await fetchCurrentUser()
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
    if (load === latestLoad) {
      userStore.loading = false
      retryWhileUnreachable()
    }
  }
}
