// @vitest-environment node
import { afterAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { installFakeShell } from '../test-support/fakeShell.js'

const peer = await vi.hoisted(async () => {
  const { startPeer } = await import('../test-support/httpPeer.js')
  return startPeer()
})
vi.mock('./serviceUrls.js', () => ({ apiBaseUrl: `${peer.url}/api`, authBaseUrl: peer.url }))

const { apiClient } = await import('./client.js')
const { loadUser } = await import('./loadUser.js')
const { session, signOut, storeSignInPair, userStore } = await import('./session.js')

const shell = installFakeShell()
afterAll(() => peer.close())

function signedIn(access = 'old', refresh = 'r1') {
  shell.tokens.set('access_token', access)
  shell.tokens.set('refresh_token', refresh)
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Accepts only the bearer token `valid`; renewal answers with `renewal`, and
// only once `concurrent` other requests have arrived, so all their 401s meet
// the renewal still in flight.
function serviceAccepting(
  valid,
  renewal = { status: 200, body: { access_token: 'new', refresh_token: 'r2' } },
  concurrent = 1,
) {
  return async (request) => {
    if (request.path === '/api/auth/refresh') {
      const others = () => peer.requests.filter((r) => r.path !== '/api/auth/refresh').length
      for (let waited = 0; others() < concurrent && waited < 5000; waited += 10) await delay(10)
      await delay(100)
      return renewal
    }
    if (request.headers.authorization !== `Bearer ${valid}`) return { status: 401, body: { message: 'token' } }
    return { status: 200, body: { path: request.path } }
  }
}

beforeEach(() => {
  peer.reset()
  shell.tokens.clear()
  shell.tokenOps.length = 0
})

describe('apiClient', () => {
  test('two simultaneous 401s share one renewal and each request is repeated once with the new token', async () => {
    signedIn()
    peer.handle = serviceAccepting('new', undefined, 2)
    const answers = await Promise.all([apiClient.get('/tasks'), apiClient.get('/brief/today')])

    expect(answers.map((a) => a.data.path)).toEqual(['/api/tasks', '/api/brief/today'])
    expect(peer.count('POST', '/api/auth/refresh')).toBe(1)
    const refresh = peer.requests.find((r) => r.path === '/api/auth/refresh')
    expect(refresh.body).toEqual({ refresh_token: 'r1' })
    expect(refresh.headers.authorization).toBeUndefined()
    for (const path of ['/api/tasks', '/api/brief/today']) {
      const sent = peer.requests.filter((r) => r.path === path).map((r) => r.headers.authorization)
      expect(sent).toEqual(['Bearer old', 'Bearer new'])
    }
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'new', refresh_token: 'r2' })
    const writes = shell.tokenOps.filter(([op]) => op === 'set').map(([, key]) => key)
    expect(writes).toEqual(['access_token', 'refresh_token'])
  })

  test('a repeated request answered 401 again fails with that 401 and starts no second renewal', async () => {
    signedIn()
    peer.handle = serviceAccepting('nobody')
    const error = await apiClient.get('/users/me').catch((e) => e)

    expect(error.response.status).toBe(401)
    expect(peer.count('GET', '/api/users/me')).toBe(2)
    expect(peer.count('POST', '/api/auth/refresh')).toBe(1)
  })

  test('a 401 on a path containing /auth/ starts no renewal', async () => {
    signedIn()
    peer.handle = serviceAccepting('nobody')
    const error = await apiClient.post('/auth/google/exchange', { ticket: 't' }).catch((e) => e)

    expect(error.response.status).toBe(401)
    expect(peer.requests.map((r) => r.path)).toEqual(['/api/auth/google/exchange'])
  })

  test('without a refresh token no renewal is sent, both keys are removed and the caller gets its 401', async () => {
    shell.tokens.set('access_token', 'old')
    peer.handle = serviceAccepting('new')
    const error = await apiClient.get('/tasks').catch((e) => e)

    expect(error.response.status).toBe(401)
    expect(peer.count('POST', '/api/auth/refresh')).toBe(0)
    expect(shell.tokens.size).toBe(0)
    expect(shell.tokenOps).toContainEqual(['remove', 'refresh_token'])
  })

  test.each([
    ['status 400', { status: 400, body: { message: 'expired' } }],
    ['an answer without tokens', { status: 200, body: {} }],
    ['status 401', { status: 401, body: { message: 'Oturum yenilenemedi.' } }],
  ])(
    'a renewal answered with %s removes both keys, brings up the sign-in view, and every waiting request fails with its own 401',
    async (_name, renewal) => {
      signedIn()
      userStore.user = { name: 'Ayşe' }
      peer.handle = serviceAccepting('new', renewal, 2)
      const errors = await Promise.all(['/tasks', '/calendar/today'].map((path) => apiClient.get(path).catch((e) => e)))

      expect(errors.map((e) => [e.config.url, e.response.status])).toEqual([
        ['/tasks', 401],
        ['/calendar/today', 401],
      ])
      expect(peer.count('POST', '/api/auth/refresh')).toBe(1)
      expect(shell.tokens.size).toBe(0)
      expect(userStore.user).toBeNull()
    },
  )

  test.each([
    ['status 500 without a body', { status: 500 }, undefined],
    ['status 503 with a message', { status: 503, body: { message: 'Bakımdayız.' } }, 'Bakımdayız.'],
    ['no answer at all', { drop: true }, undefined],
  ])(
    'a renewal that got %s keeps both tokens and the user, and fails the request with why',
    async (_name, renewal, message) => {
      signedIn()
      userStore.user = { name: 'Ayşe' }
      peer.handle = serviceAccepting('new', renewal)
      const error = await apiClient.get('/tasks').catch((e) => e)

      expect(error.response?.status).toBe(renewal.status)
      expect(error.response?.data?.message).toBe(message)
      expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'old', refresh_token: 'r1' })
      expect(userStore.user).toEqual({ name: 'Ayşe' })

      // Once the service is back, the same request goes through with a renewal.
      peer.handle = serviceAccepting('new')
      expect((await apiClient.get('/tasks')).data.path).toBe('/api/tasks')
      expect(shell.tokens.get('access_token')).toBe('new')
    },
  )

  // The renewal is held until the test has changed the session, then answers.
  async function renewalOvertakenBy(
    change,
    answer = { status: 200, body: { access_token: 'late', refresh_token: 'r-late' } },
  ) {
    signedIn()
    userStore.user = { name: 'Ayşe' }
    let release
    const held = new Promise((resolve) => {
      release = resolve
    })
    peer.handle = async (request) => {
      if (request.path === '/api/auth/refresh') {
        await held
        return answer
      }
      return { status: 401 }
    }
    const pending = apiClient.get('/tasks').catch((e) => e)
    for (let waited = 0; peer.count('POST', '/api/auth/refresh') === 0 && waited < 5000; waited += 10) await delay(10)
    await change()
    release()
    return pending
  }

  test.each([
    ['succeeds', { status: 200, body: { access_token: 'late', refresh_token: 'r-late' } }],
    ['is refused', { status: 400, body: {} }],
  ])('a renewal that %s after "Çıkış" writes and removes nothing more', async (_name, answer) => {
    const error = await renewalOvertakenBy(() => signOut(), answer)
    expect(error.response.status).toBe(401)
    expect(shell.tokens.size).toBe(0)
    expect(shell.tokenOps.filter(([op]) => op === 'set')).toEqual([])
  })

  test.each([
    ['succeeds', { status: 200, body: { access_token: 'late', refresh_token: 'r-late' } }],
    ['is refused', { status: 400, body: {} }],
  ])(
    "a renewal that %s after a newer sign-in leaves the new account's tokens and user alone",
    async (_name, answer) => {
      const error = await renewalOvertakenBy(async () => {
        await storeSignInPair({ access: 'a-new', refresh: 'r-new' }, session.signOuts)
        userStore.user = { name: 'Yeni' }
      }, answer)
      expect(error.response.status).toBe(401)
      expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'a-new', refresh_token: 'r-new' })
      expect(userStore.user).toEqual({ name: 'Yeni' })
    },
  )

  test('a 401 after a settled renewal starts a new one', async () => {
    signedIn()
    let accepted = 'new'
    peer.handle = async (request) => {
      if (request.path === '/api/auth/refresh') {
        accepted = request.body.refresh_token === 'r1' ? 'new' : 'newer'
        return { status: 200, body: { access_token: accepted, refresh_token: 'r-' + accepted } }
      }
      return request.headers.authorization === `Bearer ${accepted}` ? { status: 200, body: {} } : { status: 401 }
    }
    await apiClient.get('/tasks')
    accepted = 'expired-again'
    await apiClient.get('/tasks')

    expect(peer.count('POST', '/api/auth/refresh')).toBe(2)
    expect(shell.tokens.get('access_token')).toBe('newer')
  })

  test('failures other than 401 reach the caller unchanged', async () => {
    signedIn()
    peer.handle = () => ({ status: 500, body: { message: 'Sunucu hatası' } })
    const error = await apiClient.get('/tasks').catch((e) => e)

    expect([error.response.status, error.response.data.message]).toEqual([500, 'Sunucu hatası'])
    expect(peer.count('POST', '/api/auth/refresh')).toBe(0)
  })

  test('wire format: JSON body, Accept header, no cookies, undefined query values left out, spaces as "+"', async () => {
    signedIn('tok')
    peer.handle = () => ({ status: 200, body: {} })
    await apiClient.get('/transcripts', { params: { page: 2, search: 'iş planı & not', category: undefined } })
    await apiClient.post('/transcripts', { raw_text: 'merhaba' })

    const [get, post] = peer.requests
    expect(get.rawUrl).toBe('/api/transcripts?page=2&search=i%C5%9F+plan%C4%B1+%26+not')
    expect(get.headers.accept).toBe('application/json, text/plain, */*')
    expect(get.headers.authorization).toBe('Bearer tok')
    expect(get.headers.cookie).toBeUndefined()
    expect(post.headers['content-type']).toBe('application/json')
    expect(post.body).toEqual({ raw_text: 'merhaba' })
  })
})

describe('userStore', () => {
  test("loadUser keeps the service's user record whole and ends loading", async () => {
    signedIn('valid')
    const record = { name: 'Ayşe', email: 'a@example.com', entitlements: { plan: 'pro', ai: { used: 1, limit: 5 } } }
    peer.handle = (r) => (r.headers.authorization === 'Bearer valid' ? { status: 200, body: record } : { status: 401 })
    const pending = loadUser()
    expect(userStore.loading).toBe(true)
    await pending

    expect(userStore).toMatchObject({ loading: false, user: record })
  })

  test('loadUser turns a failure into no user', async () => {
    signedIn('valid')
    userStore.user = { name: 'eski' }
    peer.handle = () => ({ status: 503, body: { message: 'bakım' } })
    await loadUser()

    expect(userStore).toMatchObject({ loading: false, user: null })
  })

  test.each([
    ['no answer with tokens stored', 'valid', { drop: true }, true],
    ['no answer without tokens', null, { drop: true }, false],
    ['an error answer', 'valid', { status: 503 }, false],
  ])('loadUser after %s: the tokens stay, unreachable is %s', async (_name, token, answer, unreachable) => {
    if (token) signedIn(token)
    peer.handle = () => answer
    await loadUser()
    expect(userStore).toMatchObject({ loading: false, user: null, unreachable })
    if (token) expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: token, refresh_token: 'r1' })

    // Once the service answers again the user is there.
    peer.handle = () => ({ status: 200, body: { name: 'Ayşe' } })
    await loadUser()
    expect(userStore).toMatchObject({ user: { name: 'Ayşe' }, unreachable: false })
  })

  test('while the service cannot be reached loadUser tries again by itself, without showing the loading view', async () => {
    signedIn('valid')
    peer.handle = () => ({ drop: true })
    await loadUser()
    expect(userStore.unreachable).toBe(true)
    peer.handle = () => ({ status: 200, body: { name: 'Ayşe' } })
    const seenLoading = []
    for (let waited = 0; !userStore.user && waited < 5000; waited += 10) {
      seenLoading.push(userStore.loading)
      await delay(10)
    }
    expect(userStore).toMatchObject({ user: { name: 'Ayşe' }, unreachable: false })
    expect(seenLoading.every((loading) => !loading)).toBe(true)
  })

  test('loadUser without tokens asks without Authorization, renews nothing and removes both keys', async () => {
    peer.handle = serviceAccepting('valid')
    await loadUser()

    expect(peer.requests.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([
      ['GET', '/api/users/me', undefined],
    ])
    expect(
      shell.tokenOps
        .filter(([op]) => op === 'remove')
        .map(([, key]) => key)
        .sort(),
    ).toEqual(['access_token', 'refresh_token'])
    expect(userStore).toMatchObject({ loading: false, user: null })
  })

  test('a user answer that arrives after "Çıkış" does not sign the user back in', async () => {
    signedIn('valid')
    let release
    const held = new Promise((resolve) => {
      release = resolve
    })
    peer.handle = async () => {
      await held
      return { status: 200, body: { name: 'Ayşe' } }
    }
    const pending = loadUser()
    for (let waited = 0; peer.requests.length === 0 && waited < 5000; waited += 10) await delay(10)
    await signOut()
    release()
    await pending
    expect(userStore).toMatchObject({ loading: false, user: null })
  })

  test('signOut clears the user and both tokens without asking the service', async () => {
    signedIn()
    userStore.user = { name: 'Ayşe' }
    userStore.loading = false
    const pending = signOut()
    expect(userStore.user).toBeNull()
    await pending

    expect(shell.tokens.size).toBe(0)
    expect(userStore.loading).toBe(false)
    expect(peer.requests).toEqual([])
  })
})
