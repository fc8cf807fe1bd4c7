// @vitest-environment node
import { afterAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { installFakeShell } from '../test-support/fakeShell.js'

const peer = await vi.hoisted(async () => {
  const { startPeer } = await import('../test-support/httpPeer.js')
  return startPeer()
})
vi.mock('../api/settings.js', () => ({ apiBaseUrl: `${peer.url}/api`, authBaseUrl: peer.url }))

const { handleSignInLink, listenForSignInLinks, signInWithApple, signInWithGoogle } = await import('./signin.js')
const { userStore } = await import('../api/user.js')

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
      return { status: 200, body: { name: 'Ayşe' } }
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
  userStore.user = null
  userStore.loading = false
})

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
  ])('ignores %s without any request', async (_name, link) => {
    await handleSignInLink(link)
    expect(peer.requests).toEqual([])
    expect(shell.tokens.size).toBe(0)
  })

  test.each([
    ['google', 'kelvora://auth/google?ticket=good', '/api/auth/google/exchange', 'good'],
    ['apple', 'kelvora://auth/apple/callback?state=x&ticket=good&ticket=bad', '/api/auth/apple/exchange', 'good'],
    ['form-encoded ticket', 'kelvora://auth/google?ticket=iyi+bilet%2F%2B', '/api/auth/google/exchange', 'iyi bilet/+'],
    ['several leading slashes, scheme in capitals', 'KELVORA:////google?ticket=good', '/api/auth/google/exchange', 'good'],
  ])('%s: exchanges the ticket, stores both tokens in order and loads the user', async (_name, link, path, ticket) => {
    await handleSignInLink(link)

    expect(exchanges()).toEqual([[path, ticket]])
    const provider = path.split('/')[3]
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: `a-${provider}`, refresh_token: `r-${provider}` })
    const writes = shell.tokenOps.filter(([op]) => op === 'set').map(([, key]) => key)
    expect(writes).toEqual(['access_token', 'refresh_token'])
    expect(peer.requests.at(-1).path).toBe('/api/users/me')
    expect(userStore).toMatchObject({ loading: false, user: { name: 'Ayşe' } })
  })

  test('a refused exchange writes the console line and leaves the stored tokens alone', async () => {
    shell.tokens.set('access_token', 'old')
    shell.tokens.set('refresh_token', 'r-old')
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await handleSignInLink('kelvora://auth/google?ticket=stale')

    expect(consoleError).toHaveBeenCalledWith('OAuth exchange hatası:', 400, 'Request failed with status code 400')
    consoleError.mockRestore()
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'old', refresh_token: 'r-old' })
    expect(peer.count('POST', '/api/auth/refresh')).toBe(0)
    expect(peer.count('GET', '/api/users/me')).toBe(0)
    expect(userStore.user).toBeNull()
  })
})

describe('sign-in links from the shell', () => {
  test('subscribes to the shell\'s deep-link event first, then to deep-link-received, and handles both', async () => {
    await listenForSignInLinks()
    expect(shell.subscriptions).toEqual(['deep-link://new-url', 'deep-link-received'])

    await shell.emit('deep-link://new-url', ['kelvora://auth/google?ticket=good', 'kelvora://auth/apple?ticket=good'])
    expect(exchanges().map(([path]) => path)).toEqual(['/api/auth/google/exchange', '/api/auth/apple/exchange'])
    expect(shell.tokens.get('access_token')).toBe('a-apple')

    await shell.emit('deep-link-received', 'kelvora://auth/google?ticket=good')
    expect(shell.tokens.get('access_token')).toBe('a-google')
  })

  test('the start pages open in the system browser; a browser that fails is not reported', async () => {
    await signInWithGoogle()
    await signInWithApple()
    expect(shell.openedUrls).toEqual([`${peer.url}/auth/google/redirect?flow=desktop`, `${peer.url}/api/auth/apple/authorize`])

    shell.failOpen = true
    await expect(signInWithGoogle()).resolves.toBeUndefined()
    shell.failOpen = false
  })
})
