// The signed-in account on the service (userStore in session.js keeps
// it for the pages).
// Every function resolves with the client's answer ({ data, … }) and rejects
// as the client does.
import { apiClient } from './client.js'

// `token`: ask with an access token that is not stored (yet), for an account
// that signed in but has not taken over.
export function fetchCurrentUser({ token } = {}) {
  return apiClient.get('/users/me', { _token: token })
}

export function saveBriefSettings(settings) {
  return apiClient.patch('/users/me/brief-settings', settings)
}

export function deleteAccount() {
  return apiClient.delete('/users/me')
}
