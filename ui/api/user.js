import { reactive } from 'vue'
import { apiClient } from './client.js'
import { removeTokenPair } from './tokens.js'

// The signed-in user as the service returned it; the frame re-renders on change.
export const userStore = reactive({
  user: null,
  loading: true,
})

export async function loadUser() {
  userStore.loading = true
  try {
    const { data } = await apiClient.get('/users/me')
    userStore.user = data
  } catch {
    userStore.user = null
  } finally {
    userStore.loading = false
  }
}

// The sign-in view replaces the main layout at once; the tokens follow.
export async function signOut() {
  const removal = removeTokenPair()
  userStore.user = null
  await removal
}
