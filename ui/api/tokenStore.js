// The two tokens in the system's credential store (the keyring on Linux, the
// Credential Manager on Windows), which the pages reach through the shell's
// token-store plugin.
import { invoke } from '../native/bridge.js'

export const tokenStore = {
  async get(key) {
    const value = await invoke('plugin:token-store|get', { key })
    return typeof value === 'string' ? value : null
  },
  set(key, value) {
    return invoke('plugin:token-store|set', { key, value })
  },
  remove(key) {
    return invoke('plugin:token-store|remove', { key })
  },
}

export const accessTokenKey = 'access_token'
export const refreshTokenKey = 'refresh_token'

// A service answer that lacks either token is unusable; storing half a pair
// (or the text "undefined") would leave the session in a state nobody can renew.
export function tokenPairFrom(body) {
  const access = body?.access_token
  const refresh = body?.refresh_token
  if (typeof access !== 'string' || access === '' || typeof refresh !== 'string' || refresh === '') {
    throw new Error('token pair missing from the answer')
  }
  return { access, refresh }
}

// The access token first, then the refresh token; `stillWanted` is asked
// before each write, and a pair it refuses is not (or no further) written.
// Resolves to whether both were written.
export async function storeTokenPair({ access, refresh }, stillWanted = () => true) {
  if (!stillWanted()) return false
  await tokenStore.set(accessTokenKey, access)
  if (!stillWanted()) return false
  await tokenStore.set(refreshTokenKey, refresh)
  return true
}

// Both removals are sent before either is awaited, so a write that follows
// (a new sign-in) is ordered after them. Never fails.
export async function removeTokenPair() {
  const removals = [tokenStore.remove(accessTokenKey), tokenStore.remove(refreshTokenKey)]
  await Promise.allSettled(removals)
}
