// Sign-in through the browser and a kelvora: link: the start pages, the links
// the shell hands over, and what the sign-in view and its dialogs show.
import { reactive, watch } from 'vue'
import { apiBaseUrl, authBaseUrl } from '../api/serviceUrls.js'
import { exchangeSignInTicket } from '../api/signInTickets.js'
import { fetchCurrentUser } from '../api/users.js'
import { serviceMessage } from '../helpers/failures.js'
import { invoke, listen, openUrl } from '../native/bridge.js'
import { tokenPairFrom } from '../api/tokenStore.js'
import { loadUser } from '../api/loadUser.js'
import { currentGeneration, endSession, isCurrent, session, storeSignInPair, userStore } from '../api/session.js'
import { issueSignInState, takeSignInState } from './signInStates.js'

const providers = new Set(['google', 'apple'])

// What the sign-in view and the account-switch dialog show:
// `waiting`: the browser was opened and the app waits for its link;
// `error`: why the last sign-in did not finish;
// `pendingSwitch`: another account's sign-in that waits for the user's yes,
// as { user, pair, generation };
// `manualUrl`: the start page the browser could not be made to open, for the
// user to open by hand;
// `linkError`: why a sign-in link failed while someone is signed in;
// `pendingLink`: a sign-in link that answers no sign-in started here, taken
// only once the user says so (see confirmSignInLink), as { provider, ticket }.
export const signInState = reactive({
  waiting: false,
  error: '',
  pendingSwitch: null,
  manualUrl: '',
  linkError: '',
  pendingLink: null,
})

// Where the platform keeps the tokens, as the user knows it. WebView2, the
// page bridge's channel on Windows, is there only on Windows.
function onWindows() {
  return globalThis.window?.chrome?.webview !== undefined
}

const signInTexts = {
  exchangeFailed: 'Giriş tamamlanamadı, tekrar deneyin.',
  // Every failure of the token store to write is the system keyring's: none
  // is running, it is locked, or it refused. The ticket is spent by then.
  storeFailed:
    'Giriş bilgileri kaydedilemedi: sistemin anahtarlığı (Secret Service) bulunamadı ya da kilitli. Anahtarlığı açıp yeniden giriş yapın.',
  storeFailedWindows:
    'Giriş bilgileri kaydedilemedi: Windows Kimlik Bilgileri Yöneticisi kaydı kabul etmedi. Yeniden giriş yapın.',
  browserFailed: 'Tarayıcı açılamadı, tekrar deneyin.',
}

function showSignInError(text) {
  signInState.waiting = false
  signInState.error = text
}

export function startSignInAgain() {
  signInState.waiting = false
  signInState.error = ''
  signInState.manualUrl = ''
}

export function dismissLinkError() {
  signInState.linkError = ''
}

// The browser finishes sign-in and comes back through a kelvora: link.
async function openStartPage(url) {
  signInState.error = ''
  signInState.manualUrl = ''
  try {
    await openUrl(url)
    signInState.waiting = true
  } catch {
    showSignInError(signInTexts.browserFailed)
    signInState.manualUrl = url
  }
}

// Each start address carries a fresh value of this app's own (`state`),
// which the service hands back in its sign-in link.
export function signInWithGoogle() {
  return openStartPage(`${authBaseUrl}/auth/google/redirect?flow=desktop&state=${issueSignInState()}`)
}

export function signInWithApple() {
  return openStartPage(`${apiBaseUrl}/auth/apple/authorize?state=${issueSignInState()}`)
}

// The path of a link as written, after the scheme, its two slashes and the
// authority. URL parsing resolves dot segments ("/google/../apple" is
// "/apple"), so the provider is judged on what was written.
function writtenPath(link) {
  return /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*([^?#]*)/i.exec(link)?.[1] ?? null
}

// ".", "..", and their escaped spellings, which URL parsing resolves as well.
const dotSegment = /^(\.|%2e){1,2}$/i

function parseSignInLink(link) {
  let url
  try {
    url = new URL(link)
  } catch {
    return null
  }
  if (url.protocol !== 'kelvora:') return null
  const path = writtenPath(link)
  // A path whose meaning depends on resolving dot segments is refused whole.
  if (path === null || path.split('/').some((segment) => dotSegment.test(segment))) return null
  // The provider is the text before the next "/"; further segments are ignored.
  const provider = path.replace(/^\/+/, '').split('/')[0]
  // URLSearchParams decodes as form data ("+" is a space) and get() gives the first.
  const ticket = url.searchParams.get('ticket')
  if (!ticket || !providers.has(provider)) return null
  return { provider, ticket, state: url.searchParams.get('state') }
}

function sameAccount(a, b) {
  if (a?.id !== undefined && b?.id !== undefined) return a.id === b.id
  return typeof a?.email === 'string' && a.email === b?.email
}

// Stores the pair as the new session and loads its user, unless the user
// signed out after `signOuts` (the count when the exchange began). Of
// sign-ins that cross, the one whose exchange answered last is kept, whole.
async function signInWith(pair, signOuts) {
  let stored
  try {
    stored = await storeSignInPair(pair, signOuts)
  } catch (error) {
    console.error('OAuth exchange hatası:', 'token store', error?.message ?? error)
    // Half a pair would leave a session nobody can renew.
    await endSession()
    showSignInError(onWindows() ? signInTexts.storeFailedWindows : signInTexts.storeFailed)
    return
  }
  if (!stored) return
  startSignInAgain()
  signInState.pendingLink = null
  await loadUser()
}

// Takes a sign-in link. While no one is signed in, a link is exchanged at once
// only when it carries a value this app put into a start address in the last
// ten minutes: anyone can send a link with a ticket of their own account, and
// the user would dictate into it. Any other link waits for the user's yes
// (see confirmSignInLink). Anything that is not a sign-in link is ignored
// silently. Never fails.
export async function handleSignInLink(link) {
  const signIn = parseSignInLink(link)
  if (!signIn) return
  const asked = takeSignInState(signIn.state)
  if (!asked && !userStore.user) {
    signInState.pendingLink = { provider: signIn.provider, ticket: signIn.ticket }
    return
  }
  await exchangeLink(signIn)
}

// The user agreed to sign in with a link the app did not ask for.
export async function confirmSignInLink() {
  const pending = signInState.pendingLink
  signInState.pendingLink = null
  if (pending) await exchangeLink(pending)
}

export function declineSignInLink() {
  signInState.pendingLink = null
}

// Exchanges the link's one-time ticket for the token pair and loads the user.
// While someone is signed in, the new account only takes over once the user
// says so (see confirmAccountSwitch).
async function exchangeLink(signIn) {
  const generation = currentGeneration()
  const signOuts = session.signOuts
  const signedIn = userStore.user
  let pair
  try {
    const { data } = await exchangeSignInTicket(signIn.provider, signIn.ticket)
    pair = tokenPairFrom(data)
  } catch (error) {
    console.error('OAuth exchange hatası:', error?.response?.status ?? error?.status, error?.message)
    if (!isCurrent(generation)) return
    const text = serviceMessage(error, signInTexts.exchangeFailed)
    if (signedIn && userStore.user) signInState.linkError = text
    else showSignInError(text)
    return
  }
  if (!signedIn) return signInWith(pair, signOuts)

  let user
  try {
    ;({ data: user } = await fetchCurrentUser({ token: pair.access }))
  } catch (error) {
    console.error('OAuth exchange hatası:', error?.response?.status ?? error?.status, error?.message)
    if (isCurrent(generation) && userStore.user) {
      signInState.linkError = serviceMessage(error, signInTexts.exchangeFailed)
    }
    return
  }
  if (!isCurrent(generation) || !userStore.user) return
  if (sameAccount(user, userStore.user)) return signInWith(pair, signOuts)
  signInState.pendingSwitch = { user, pair, generation, signOuts }
}

export async function confirmAccountSwitch() {
  const pending = signInState.pendingSwitch
  signInState.pendingSwitch = null
  if (pending) await signInWith(pending.pair, pending.signOuts)
}

// The new account's tokens are dropped; the signed-in account stays as it was.
export function declineAccountSwitch() {
  signInState.pendingSwitch = null
}

async function handleSignInLinks(links) {
  for (const link of Array.isArray(links) ? links : []) await handleSignInLink(link)
}

// Resolves once no load of the user is under way.
function userSettled() {
  if (!userStore.loading) return Promise.resolve()
  return new Promise((resolve) => {
    const stop = watch(
      () => userStore.loading,
      (loading) => {
        if (loading) return
        stop()
        resolve()
      },
    )
  })
}

// The link the system started this copy with (the deep-link plugin's current
// link) is exchanged as if it had been forwarded, once the start-up load of
// the stored user has settled: a signed-in account is then asked first.
async function handleStartLink() {
  let links
  try {
    links = await invoke('plugin:deep-link|get_current')
  } catch (error) {
    console.error('Başlangıç bağlantısı okunamadı:', error)
    return
  }
  if (!Array.isArray(links) || links.length === 0) return
  await userSettled()
  await handleSignInLinks(links)
}

// For tests: the start link's handling, once listenForSignInLinks has begun it.
let startLinkHandled = Promise.resolve()
export const startLinkSettled = () => startLinkHandled

// Subscribes in this order: the shell's own deep-link event (a list of links,
// handled one after another), then the core's deep-link-received (one link).
// Both subscriptions are requested at once and last for the life of the page.
// Then the start link, if any, is handled; the promise settles before that.
export function listenForSignInLinks() {
  const subscriptions = [
    listen('deep-link://new-url', ({ payload }) => handleSignInLinks(payload)),
    listen('deep-link-received', ({ payload }) => handleSignInLink(payload)),
  ]
  return Promise.all(subscriptions).then(
    () => {
      startLinkHandled = handleStartLink()
    },
    (error) => {
      console.error('Giriş bağlantısı dinleyicisi kurulamadı:', error)
    },
  )
}
