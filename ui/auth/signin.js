import { listen, openUrl } from '../api/bridge.js'
import { apiClient } from '../api/client.js'
import { apiBaseUrl, authBaseUrl } from '../api/settings.js'
import { storeTokenPair, tokenPairFrom } from '../api/tokens.js'
import { loadUser } from '../api/user.js'

const providers = new Set(['google', 'apple'])

// The browser finishes sign-in and comes back through a kelvora: link; a
// browser that cannot be opened is not reported.
async function openStartPage(url) {
  try {
    await openUrl(url)
  } catch {
    // nothing to show: the sign-in view stays and the user can try again
  }
}

export function signInWithGoogle() {
  return openStartPage(`${authBaseUrl}/auth/google/redirect?flow=desktop`)
}

export function signInWithApple() {
  return openStartPage(`${apiBaseUrl}/auth/apple/authorize`)
}

function parseSignInLink(link) {
  let url
  try {
    url = new URL(link)
  } catch {
    return null
  }
  if (url.protocol !== 'kelvora:') return null
  const provider = url.pathname.replace(/^\/+/, '').split('/')[0]
  // URLSearchParams decodes as form data ("+" is a space) and get() gives the first.
  const ticket = url.searchParams.get('ticket')
  if (!ticket || !providers.has(provider)) return null
  return { provider, ticket }
}

// Exchanges the link's one-time ticket for the token pair and loads the user.
// Anything that is not a sign-in link is ignored silently. Never fails.
export async function handleSignInLink(link) {
  const signIn = parseSignInLink(link)
  if (!signIn) return
  let pair
  try {
    const { data } = await apiClient.post(`/auth/${signIn.provider}/exchange`, { ticket: signIn.ticket })
    pair = tokenPairFrom(data)
  } catch (error) {
    console.error('OAuth exchange hatası:', error?.response?.status ?? error?.status, error?.message)
    return
  }
  try {
    await storeTokenPair(pair)
  } catch (error) {
    console.error('OAuth exchange hatası:', 'token store', error?.message ?? error)
    return
  }
  await loadUser()
}

// Subscribes in this order: the shell's own deep-link event (a list of links,
// handled one after another), then the core's deep-link-received (one link).
// Both subscriptions are requested at once and last for the life of the page.
export function listenForSignInLinks() {
  const subscriptions = [
    listen('deep-link://new-url', async ({ payload }) => {
      for (const link of Array.isArray(payload) ? payload : []) await handleSignInLink(link)
    }),
    listen('deep-link-received', ({ payload }) => handleSignInLink(payload)),
  ]
  return Promise.all(subscriptions).catch((error) => {
    console.error('Giriş bağlantısı dinleyicisi kurulamadı:', error)
  })
}
