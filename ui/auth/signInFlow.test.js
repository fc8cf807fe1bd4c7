// @vitest-environment node
import { afterAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { installFakeShell } from '../test-support/fakeShell.js'

const peer = await vi.hoisted(async () => {
  const { startPeer } = await import('../test-support/httpPeer.js')
  return startPeer()
})
vi.mock('../api/serviceUrls.js', () => ({ apiBaseUrl: `${peer.url}/api`, authBaseUrl: peer.url }))

const {
  confirmAccountSwitch,
  confirmSignInLink,
  declineSignInLink,
  handleSignInLink,
  listenForSignInLinks,
  signInState,
  signInWithApple,
  signInWithGoogle,
  startLinkSettled,
} = await import('./signInFlow.js')
const { userStore, signOut } = await import('../api/session.js')
const { declineAccountSwitch } = await import('./signInFlow.js')
const { forgetSignInStatesForTests, issueSignInState, kStateLifetimeMs } = await import('./signInStates.js')

const shell = installFakeShell()
afterAll(() => peer.close())

// Exchanges ticket "good" (and "iyi bilet/+") for a fresh pair; /users/me wants that pair.
function service() {
  return (request) => {
    const exchange = /^\/api\/auth\/(\w+)\/exchange$/.exec(request.path)
    if (exchange) {
      return ['good', 'iyi bilet/+'].includes(request.body.ticket)
        ? { status: 200, body: { access_token: `a-${exchange[1]}`, refresh_token: `r-${exchange[1]}` } }
        : { status: 400, body: { message: 'Geçersiz bilet' } }
    }
    if (request.path === '/api/users/me' && request.headers.authorization?.startsWith('Bearer a-')) {
      return { status: 200, body: { name: 'Ayşe', email: `${request.headers.authorization.slice(7)}@example.com` } }
    }
    return { status: 401 }
  }
}

beforeEach(() => {
  peer.reset()
  peer.handle = service()
  shell.tokens.clear()
  shell.tokenOps.length = 0
  shell.openedUrls.length = 0
  shell.currentLinks = null
  userStore.user = null
  userStore.loading = false
  signInState.pendingSwitch = null
  signInState.error = ''
  signInState.waiting = false
  signInState.manualUrl = ''
  signInState.linkError = ''
  signInState.pendingLink = null
  forgetSignInStatesForTests()
  delete window.chrome
})

// `link` as the service hands it back after a sign-in started here: with the
// value the app put into the start address it opened.
async function requested(link) {
  await signInWithGoogle()
  const state = new URL(shell.openedUrls.at(-1)).searchParams.get('state')
  return `${link}${link.includes('?') ? '&' : '?'}state=${state}`
}

const exchanges = () => peer.requests.filter((r) => r.path.endsWith('/exchange')).map((r) => [r.path, r.body.ticket])

describe('handleSignInLink', () => {
  test.each([
    ['not a URL', 'kelvora google ticket=good'],
    ['a foreign scheme', 'https://auth/google?ticket=good'],
    ['an unknown provider', 'kelvora://auth/microsoft?ticket=good'],
    ['no ticket', 'kelvora://auth/google'],
    ['an empty ticket', 'kelvora://auth/google?ticket=&ticket=good'],
    ['the provider only in the authority', 'kelvora://google?ticket=good'],
    ['a provider differing in case', 'kelvora://auth/Google?ticket=good'],
    ['a dot segment that resolves to another provider', 'kelvora://auth/google/../apple?ticket=good'],
    ['an escaped dot segment', 'kelvora://auth/google/%2e%2E/apple?ticket=good'],
    ['a half-escaped dot segment', 'kelvora://auth/google/.%2e/apple?ticket=good'],
    ['a single dot segment', 'kelvora://auth/./google?ticket=good'],
    ['a dot segment after the provider', 'kelvora://auth/apple/callback/..?ticket=good'],
    ['an escaped provider', 'kelvora://auth/%67oogle?ticket=good'],
    ['an empty path', 'kelvora://auth?ticket=good'],
  ])('ignores %s without any request', async (_name, link) => {
    await handleSignInLink(await requested(link))
    await handleSignInLink(link)
    expect(peer.requests).toEqual([])
    expect(shell.tokens.size).toBe(0)
    expect(signInState.pendingLink).toBeNull()
  })

  test.each([
    ['google', 'kelvora://auth/google?ticket=good', '/api/auth/google/exchange', 'good'],
    ['apple', 'kelvora://auth/apple?ticket=good&ticket=bad', '/api/auth/apple/exchange', 'good'],
    ['form-encoded ticket', 'kelvora://auth/google?ticket=iyi+bilet%2F%2B', '/api/auth/google/exchange', 'iyi bilet/+'],
    [
      'several leading slashes, scheme in capitals',
      'KELVORA:////google?ticket=good',
      '/api/auth/google/exchange',
      'good',
    ],
    ['a trailing slash', 'kelvora://auth/google/?ticket=good', '/api/auth/google/exchange', 'good'],
    ['a further path segment', 'kelvora://auth/apple/callback?ticket=good', '/api/auth/apple/exchange', 'good'],
    ['other query parameters', 'kelvora://auth/apple/x/y?lang=tr&ticket=good', '/api/auth/apple/exchange', 'good'],
  ])('%s: exchanges the ticket, stores both tokens in order and loads the user', async (_name, link, path, ticket) => {
    await handleSignInLink(await requested(link))

    expect(exchanges()).toEqual([[path, ticket]])
    const provider = path.split('/')[3]
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: `a-${provider}`, refresh_token: `r-${provider}` })
    const writes = shell.tokenOps.filter(([op]) => op === 'set').map(([, key]) => key)
    expect(writes).toEqual(['access_token', 'refresh_token'])
    expect(peer.requests.at(-1).path).toBe('/api/users/me')
    expect(userStore).toMatchObject({ loading: false, user: { name: 'Ayşe', email: `a-${provider}@example.com` } })
  })

  test('a refused exchange writes the console line and leaves the stored tokens alone', async () => {
    shell.tokens.set('access_token', 'old')
    shell.tokens.set('refresh_token', 'r-old')
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await handleSignInLink(await requested('kelvora://auth/google?ticket=stale'))

    expect(consoleError).toHaveBeenCalledWith('OAuth exchange hatası:', 400, 'Request failed with status code 400')
    consoleError.mockRestore()
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'old', refresh_token: 'r-old' })
    expect(peer.count('POST', '/api/auth/refresh')).toBe(0)
    expect(peer.count('GET', '/api/users/me')).toBe(0)
    expect(userStore.user).toBeNull()
  })
})

describe('a sign-in link while no one is signed in', () => {
  test.each([
    ['one the app never asked for', (link) => link],
    ['one with a value the app did not issue', (link) => `${link}&state=0123456789abcdef0123456789abcdef`],
    [
      'one whose value is more than ten minutes old',
      (link) => `${link}&state=${issueSignInState(Date.now() - kStateLifetimeMs)}`,
    ],
  ])('%s asks first and exchanges nothing until the user agrees', async (_name, withState) => {
    await handleSignInLink(withState('kelvora://auth/google?ticket=good'))
    expect(peer.requests).toEqual([])
    expect(signInState.pendingLink).toEqual({ provider: 'google', ticket: 'good' })

    await confirmSignInLink()
    expect(exchanges()).toEqual([['/api/auth/google/exchange', 'good']])
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'a-google', refresh_token: 'r-google' })
    expect(userStore.user.email).toBe('a-google@example.com')
    expect(signInState.pendingLink).toBeNull()
  })

  test('declined, the link is dropped without an exchange', async () => {
    await handleSignInLink('kelvora://auth/google?ticket=good')
    declineSignInLink()
    await confirmSignInLink()
    expect(peer.requests).toEqual([])
    expect(shell.tokens.size).toBe(0)
    expect(userStore.user).toBeNull()
  })

  test('a value answers one sign-in: the same link again asks', async () => {
    const link = await requested('kelvora://auth/google?ticket=good')
    await handleSignInLink(link)
    expect(userStore.user.email).toBe('a-google@example.com')
    await signOut()
    await handleSignInLink(link)
    expect(exchanges()).toHaveLength(1)
    expect(signInState.pendingLink).toEqual({ provider: 'google', ticket: 'good' })
  })

  test('the issued values are kept in local storage, where a restarted app finds them', async () => {
    const kept = new Map()
    globalThis.localStorage = {
      getItem: (key) => kept.get(key) ?? null,
      setItem: (key, value) => kept.set(key, String(value)),
    }
    try {
      const state = issueSignInState()
      vi.resetModules()
      const restarted = await import('./signInStates.js')
      expect(restarted.takeSignInState(state)).toBe(true)
      expect(restarted.takeSignInState(state)).toBe(false)
    } finally {
      delete globalThis.localStorage
    }
  })
})

describe('sign-in links from the shell', () => {
  test("subscribes to the shell's deep-link event first, then to deep-link-received, and handles both", async () => {
    await listenForSignInLinks()
    expect(shell.subscriptions).toEqual(['deep-link://new-url', 'deep-link-received'])

    await shell.emit('deep-link://new-url', [
      await requested('kelvora://auth/google?ticket=good'),
      'kelvora://auth/apple?ticket=good',
    ])
    expect(exchanges().map(([path]) => path)).toEqual(['/api/auth/google/exchange', '/api/auth/apple/exchange'])
    // The second link came while signed in: it waits for the user's yes.
    expect(shell.tokens.get('access_token')).toBe('a-google')
    expect(signInState.pendingSwitch.user.email).toBe('a-apple@example.com')
    await confirmAccountSwitch()
    expect(shell.tokens.get('access_token')).toBe('a-apple')

    await shell.emit('deep-link-received', 'kelvora://auth/google?ticket=good')
    await confirmAccountSwitch()
    expect(shell.tokens.get('access_token')).toBe('a-google')
  })

  test('the link the app was started with is exchanged once the stored user has loaded, as if forwarded', async () => {
    // The sign-in was started before the app was closed; its value was kept.
    shell.currentLinks = [`kelvora://auth/apple?ticket=good&state=${issueSignInState()}`]
    userStore.loading = true // the frame's first load of the stored user
    await listenForSignInLinks()
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(exchanges()).toEqual([])

    userStore.loading = false
    await startLinkSettled()
    expect(exchanges()).toEqual([['/api/auth/apple/exchange', 'good']])
    expect(shell.tokens.get('access_token')).toBe('a-apple')
    expect(userStore.user.email).toBe('a-apple@example.com')
  })

  test('a start link that answers no sign-in started here asks first', async () => {
    shell.currentLinks = ['kelvora://auth/apple?ticket=good']
    await listenForSignInLinks()
    await startLinkSettled()
    expect(exchanges()).toEqual([])
    expect(signInState.pendingLink).toEqual({ provider: 'apple', ticket: 'good' })
    await confirmSignInLink()
    expect(exchanges()).toEqual([['/api/auth/apple/exchange', 'good']])
    expect(userStore.user.email).toBe('a-apple@example.com')
  })

  test('a start link that is no sign-in link is ignored', async () => {
    shell.currentLinks = ['kelvora://auth/google/../apple?ticket=good']
    await listenForSignInLinks()
    await startLinkSettled()
    expect(peer.requests).toEqual([])
  })

  test('the start pages open in the system browser and the view waits for the link; a browser that fails says so', async () => {
    await signInWithGoogle()
    await signInWithApple()
    expect(shell.openedUrls).toEqual([
      expect.stringMatching(new RegExp(`^${peer.url}/auth/google/redirect\\?flow=desktop&state=[0-9a-f]{32}$`)),
      expect.stringMatching(new RegExp(`^${peer.url}/api/auth/apple/authorize\\?state=[0-9a-f]{32}$`)),
    ])
    const [google, apple] = shell.openedUrls.map((url) => new URL(url).searchParams.get('state'))
    expect(google).not.toBe(apple)
    expect(signInState).toMatchObject({ waiting: true, error: '' })

    expect(signInState.manualUrl).toBe('')

    shell.failOpen = true
    await expect(signInWithGoogle()).resolves.toBeUndefined()
    shell.failOpen = false
    // The address, for the user to open by hand.
    expect(signInState).toMatchObject({
      waiting: false,
      error: 'Tarayıcı açılamadı, tekrar deneyin.',
      manualUrl: expect.stringMatching(new RegExp(`^${peer.url}/auth/google/redirect\\?flow=desktop&state=`)),
    })
    await signInWithApple()
    expect(signInState.manualUrl).toBe('')
  })
})

// Holds the exchange of `ticket` until release() is called.
function holdExchange(ticket) {
  let release
  const held = new Promise((resolve) => {
    release = resolve
  })
  const base = service()
  peer.handle = async (request) => {
    if (request.body?.ticket === ticket) await held
    return base(request)
  }
  return { release }
}

const waitFor = async (predicate) => {
  for (let waited = 0; !predicate() && waited < 5000; waited += 10) await new Promise((r) => setTimeout(r, 10))
}

describe('sign-in feedback', () => {
  test.each([
    [
      "the service's message",
      { status: 400, body: { message: 'Giriş bileti geçersiz ya da süresi dolmuş.' } },
      'Giriş bileti geçersiz ya da süresi dolmuş.',
    ],
    ['no message', { status: 500 }, 'Giriş tamamlanamadı, tekrar deneyin.'],
    ['no answer', { drop: true }, "Kelvora'ya ulaşılamıyor. Giriş tamamlanamadı, tekrar deneyin."],
  ])('a failed exchange shows %s on the sign-in view and keeps the console line', async (_name, answer, shown) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const link = await requested('kelvora://auth/google?ticket=good')
    peer.handle = () => answer
    await handleSignInLink(link)
    expect(consoleError.mock.calls[0][0]).toBe('OAuth exchange hatası:')
    consoleError.mockRestore()
    expect(signInState).toMatchObject({ waiting: false, error: shown })
    expect(shell.tokens.size).toBe(0)
  })

  test.each([
    [
      'Linux',
      () => {},
      'Giriş bilgileri kaydedilemedi: sistemin anahtarlığı (Secret Service) bulunamadı ya da kilitli. Anahtarlığı açıp yeniden giriş yapın.',
    ],
    [
      'Windows',
      () => {
        window.chrome = { webview: {} }
      },
      'Giriş bilgileri kaydedilemedi: Windows Kimlik Bilgileri Yöneticisi kaydı kabul etmedi. Yeniden giriş yapın.',
    ],
  ])('a token store that cannot save on %s names that store and leaves no half pair', async (_os, onOs, shown) => {
    onOs()
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const bridge = window.__KELVORA__
    const invoke = bridge.invoke
    bridge.invoke = async (cmd, args) => {
      if (cmd === 'plugin:token-store|set' && args.key === 'refresh_token') throw 'Anahtarlık yanıt vermedi.'
      return invoke(cmd, args)
    }
    try {
      await handleSignInLink(await requested('kelvora://auth/google?ticket=good'))
    } finally {
      bridge.invoke = invoke
      consoleError.mockRestore()
    }
    expect(signInState.error).toBe(shown)
    expect(shell.tokens.size).toBe(0)
    expect(userStore.user).toBeNull()
  })

  test('a successful sign-in clears an earlier error', async () => {
    const link = await requested('kelvora://auth/google?ticket=good')
    signInState.error = 'eski hata'
    await handleSignInLink(link)
    expect(signInState.error).toBe('')
    expect(userStore.user.email).toBe('a-google@example.com')
  })
})

describe('sign-in races', () => {
  test('an exchange that settles after "Çıkış" stores nothing and loads no user', async () => {
    const exchange = holdExchange('good')
    const pending = handleSignInLink(await requested('kelvora://auth/google?ticket=good'))
    await waitFor(() => exchanges().length === 1)
    await signOut()
    exchange.release()
    await pending
    expect(shell.tokens.size).toBe(0)
    expect(peer.count('GET', '/api/users/me')).toBe(0)
    expect(userStore.user).toBeNull()
  })

  test('of two crossing exchanges the pair of the one that answers last is kept', async () => {
    const older = holdExchange('good')
    const first = handleSignInLink(await requested('kelvora://auth/google?ticket=good'))
    await waitFor(() => exchanges().length === 1)
    await handleSignInLink(await requested('kelvora://auth/apple?ticket=iyi+bilet%2F%2B'))
    expect(shell.tokens.get('access_token')).toBe('a-apple')
    older.release()
    await first
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'a-google', refresh_token: 'r-google' })
    expect(userStore.user.email).toBe('a-google@example.com')
    expect(signInState.pendingSwitch).toBeNull()
  })

  test('a pair whose writes are overtaken by a later one stops, so no mixed pair is stored', async () => {
    // The first answer's first write is slow; the second answer comes meanwhile.
    const bridge = window.__KELVORA__
    const invoke = bridge.invoke
    let releaseWrite
    const slowWrite = new Promise((resolve) => {
      releaseWrite = resolve
    })
    bridge.invoke = async (cmd, args) => {
      if (cmd === 'plugin:token-store|set' && args.value === 'a-google') {
        const written = invoke(cmd, args)
        await slowWrite
        return written
      }
      return invoke(cmd, args)
    }
    try {
      const first = handleSignInLink(await requested('kelvora://auth/google?ticket=good'))
      await waitFor(() => shell.tokens.get('access_token') === 'a-google')
      await handleSignInLink(await requested('kelvora://auth/apple?ticket=good'))
      releaseWrite()
      await first
    } finally {
      bridge.invoke = invoke
    }
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'a-apple', refresh_token: 'r-apple' })
    expect(userStore.user.email).toBe('a-apple@example.com')
  })
})

describe('a sign-in link while signed in', () => {
  async function signedInAs(provider) {
    await handleSignInLink(await requested(`kelvora://auth/${provider}?ticket=good`))
    expect(userStore.user.email).toBe(`a-${provider}@example.com`)
    shell.tokenOps.length = 0
  }

  test('loads the other account with its own token and asks before anything changes', async () => {
    await signedInAs('google')
    await handleSignInLink('kelvora://auth/apple?ticket=good')
    const asked = peer.requests.at(-1)
    expect([asked.path, asked.headers.authorization]).toEqual(['/api/users/me', 'Bearer a-apple'])
    expect(signInState.pendingSwitch.user.email).toBe('a-apple@example.com')
    expect(shell.tokenOps.filter(([op]) => op !== 'get')).toEqual([])
    expect(userStore.user.email).toBe('a-google@example.com')
  })

  test('"Vazgeç" drops the new tokens and keeps the signed-in account', async () => {
    await signedInAs('google')
    await handleSignInLink('kelvora://auth/apple?ticket=good')
    declineAccountSwitch()
    expect(signInState.pendingSwitch).toBeNull()
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'a-google', refresh_token: 'r-google' })
    expect(userStore.user.email).toBe('a-google@example.com')
  })

  test('"Geç" stores the new pair and loads the new user', async () => {
    await signedInAs('google')
    await handleSignInLink('kelvora://auth/apple?ticket=good')
    await confirmAccountSwitch()
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'a-apple', refresh_token: 'r-apple' })
    expect(userStore.user.email).toBe('a-apple@example.com')
  })

  test('"Geç" after "Çıkış" changes nothing', async () => {
    await signedInAs('google')
    await handleSignInLink('kelvora://auth/apple?ticket=good')
    await signOut()
    await confirmAccountSwitch()
    expect(shell.tokens.size).toBe(0)
    expect(userStore.user).toBeNull()
  })

  test('the same account signing in again renews its tokens without asking', async () => {
    await signedInAs('google')
    peer.handle = (request) => {
      if (request.path.endsWith('/exchange'))
        return { status: 200, body: { access_token: 'a-google2', refresh_token: 'r-google2' } }
      return { status: 200, body: { name: 'Ayşe', email: 'a-google@example.com' } }
    }
    await handleSignInLink('kelvora://auth/google?ticket=good')
    expect(signInState.pendingSwitch).toBeNull()
    expect(shell.tokens.get('access_token')).toBe('a-google2')
  })

  test.each([
    ['a refused exchange', () => ({ status: 400, body: { message: 'Geçersiz bilet' } }), 'Geçersiz bilet'],
    [
      'an exchange without an answer',
      () => ({ drop: true }),
      "Kelvora'ya ulaşılamıyor. Giriş tamamlanamadı, tekrar deneyin.",
    ],
  ])('%s while signed in changes nothing and shows its error over the page', async (_name, answer, shown) => {
    await signedInAs('google')
    peer.handle = answer
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await handleSignInLink('kelvora://auth/apple?ticket=stale')
    consoleError.mockRestore()
    expect(signInState).toMatchObject({ error: '', pendingSwitch: null, linkError: shown })
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'a-google', refresh_token: 'r-google' })
    expect(userStore.user.email).toBe('a-google@example.com')
  })
})
