import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { installFakeShell } from '../test-support/fakeShell.js'

const { peer, mounts, pageStub } = await vi.hoisted(async () => {
  const { startPeer } = await import('../test-support/httpPeer.js')
  const mounts = {}
  // A page that counts how often it is created.
  async function pageStub(name) {
    const { h } = await import('vue')
    return {
      default: {
        name,
        setup() {
          mounts[name] = (mounts[name] ?? 0) + 1
          return () => h('div', { class: 'page' }, name)
        },
      },
    }
  }
  return { peer: await startPeer(), mounts, pageStub }
})
vi.mock('../api/serviceUrls.js', () => ({ apiBaseUrl: `${peer.url}/api`, authBaseUrl: peer.url }))
vi.mock('../pages/Home.vue', () => pageStub('Home'))
vi.mock('../pages/History.vue', () => pageStub('History'))
vi.mock('../pages/Tasks.vue', () => pageStub('Tasks'))
vi.mock('../pages/Calendar.vue', () => pageStub('Calendar'))
vi.mock('../pages/Brief.vue', () => pageStub('Brief'))
vi.mock('../pages/Settings.vue', () => pageStub('Settings'))

const { createMemoryHistory } = await import('vue-router')
const { default: App } = await import('./App.vue')
const { createAppRouter } = await import('./router.js')
const { listenForSignInLinks, signInState, startSignInAgain } = await import('../auth/signInFlow.js')
const { userStore } = await import('../api/session.js')

const shell = installFakeShell()
afterAll(() => peer.close())
enableAutoUnmount(afterEach)
afterEach(() => vi.restoreAllMocks())

// Accepts access token "valid"; the ticket "good" exchanges for it.
function service() {
  return (request) => {
    if (request.path === '/api/auth/google/exchange') {
      return { status: 200, body: { access_token: 'valid', refresh_token: 'r' } }
    }
    if (request.path === '/api/users/me' && request.headers.authorization === 'Bearer valid') {
      return { status: 200, body: { name: 'Ayşe', email: 'a@example.com' } }
    }
    return { status: 401 }
  }
}

// Starts the frame the way main.js does, at `path`, and waits for the user.
async function start({ signedIn, path = '/' }) {
  if (signedIn) {
    shell.tokens.set('access_token', 'valid')
    shell.tokens.set('refresh_token', 'r')
  }
  listenForSignInLinks()
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  const loadingText = wrapper.text()
  await until(() => !userStore.loading, 'loadUser')
  return { wrapper, router, loadingText }
}

// Lets rendering and lazily loaded pages catch up.
async function settle() {
  for (let i = 0; i < 3; i++) {
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 0))
  }
}

// Answers come over real HTTP, so wait for their effect rather than a fixed time.
async function until(predicate, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
  await settle()
}

const current = (wrapper) => wrapper.findAll('nav .current').map((item) => item.text())

beforeEach(() => {
  peer.reset()
  peer.handle = service()
  shell.tokens.clear()
  shell.listeners.clear()
  for (const name of Object.keys(mounts)) delete mounts[name]
  userStore.user = null
  userStore.loading = true
  userStore.unreachable = false
  startSignInAgain()
  signInState.pendingLink = null
  document.body.innerHTML = ''
})

describe('frame', () => {
  test('without tokens: "Yükleniyor…", then the sign-in view with its version label', async () => {
    const { wrapper, loadingText } = await start({ signedIn: false })

    expect(loadingText).toBe('Yükleniyor…')
    expect(wrapper.text()).toContain('Devam etmek için giriş yap')
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['Google ile giriş yap', 'Apple ile giriş yap'])
    expect(wrapper.find('.version-label').text()).toBe('v1.0.0-27')
    expect(wrapper.find('img').attributes()).toMatchObject({ src: '/images/logo-header.png', alt: 'Kelvora' })
    expect(wrapper.find('nav').exists()).toBe(false)
  })

  test('with valid tokens: "Yükleniyor…", then the main layout on / with "Not al" current', async () => {
    const { wrapper, loadingText } = await start({ signedIn: true })

    expect(loadingText).toBe('Yükleniyor…')
    expect(wrapper.findAll('nav > *').map((item) => item.text())).toEqual([
      'Not al',
      'Geçmiş',
      'Görevler',
      'Takvim',
      'Brief',
      'Ayarlar',
      'Çıkış',
    ])
    expect(current(wrapper)).toEqual(['Not al'])
    expect(wrapper.find('main').text()).toBe('Home')
  })

  test('on /gecmis only "Geçmiş" is current', async () => {
    const { wrapper } = await start({ signedIn: true, path: '/gecmis' })
    expect(current(wrapper)).toEqual(['Geçmiş'])
    expect(wrapper.find('main').text()).toBe('History')
  })

  test.each(['/nereye', '/gecmis/', '/GECMIS'])(
    '%s matches no route: the main layout with an empty content area',
    async (path) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {}) // the router's "No match found"
      const { wrapper } = await start({ signedIn: true, path })
      expect(wrapper.find('nav').exists()).toBe(true)
      expect(wrapper.find('main').text()).toBe('')
      expect(current(wrapper)).toEqual([])
    },
  )

  test('navigating rebuilds each page afresh; choosing the current item rebuilds nothing', async () => {
    const { wrapper, router } = await start({ signedIn: true, path: '/gecmis' })
    const link = (label) => wrapper.findAll('nav a').find((a) => a.text() === label)

    await link('Görevler').trigger('click')
    await until(() => mounts.Tasks === 1, 'the tasks page')
    await link('Geçmiş').trigger('click')
    await until(() => mounts.History === 2, 'the history page again')
    expect(router.currentRoute.value.name).toBe('history')
    expect(mounts).toEqual({ History: 2, Tasks: 1 })

    const requestsBefore = peer.requests.length
    await link('Geçmiş').trigger('click')
    await settle()
    expect(mounts).toEqual({ History: 2, Tasks: 1 })
    expect(peer.requests.length).toBe(requestsBefore)
  })

  test('"Çıkış" shows the sign-in view at once; signing in again returns to the same page', async () => {
    const { wrapper, router } = await start({ signedIn: true, path: '/ayarlar' })
    const signOutButton = wrapper.findAll('nav button').find((b) => b.text() === 'Çıkış')
    await signOutButton.trigger('click')

    expect(wrapper.text()).toContain('Google ile giriş yap')
    await until(() => shell.tokens.size === 0, 'the tokens to go')
    expect(router.currentRoute.value.path).toBe('/ayarlar')

    // A link the app did not ask for: taken once the user says so.
    await shell.emit('deep-link-received', 'kelvora://auth/google?ticket=good')
    await settle()
    expect(peer.count('POST', '/api/auth/google/exchange')).toBe(0)
    const question = wrapper.find('[role="dialog"]')
    expect(question.find('#link-question').text()).toBe('Bu bağlantıdaki hesapla giriş yapılsın mı?')
    expect(document.activeElement.textContent.trim()).toBe('Vazgeç')
    await question
      .findAll('button')
      .find((b) => b.text() === 'Giriş yap')
      .trigger('click')
    // The exchange and the user's load go to the peer: waited for, not timed.
    await until(() => current(wrapper).length > 0, 'the main layout to come back')
    expect(current(wrapper)).toEqual(['Ayarlar'])
    expect(wrapper.find('main').text()).toBe('Settings')
    expect(mounts.Settings).toBe(2)
  })

  test('"Çıkış" asks a page with unsaved work first and stays when the user says no', async () => {
    const { guardLeaving } = await import('./leaveGuard.js')
    const { wrapper } = await start({ signedIn: true, path: '/' })
    let answer = false
    const unguard = guardLeaving(() => answer)
    const signOutButton = () => wrapper.findAll('nav button').find((b) => b.text() === 'Çıkış')
    await signOutButton().trigger('click')
    expect(userStore.user).not.toBeNull()
    expect(shell.tokens.size).toBe(2)
    answer = true
    await signOutButton().trigger('click')
    unguard()
    expect(wrapper.text()).toContain('Google ile giriş yap')
  })

  test('the sign-in buttons open the start pages in the system browser', async () => {
    shell.openedUrls.length = 0
    const { wrapper } = await start({ signedIn: false })
    for (const button of wrapper.findAll('button')) await button.trigger('click')
    await until(() => shell.openedUrls.length === 2, 'both start pages')
    expect(shell.openedUrls.map((url) => url.replace(/state=[0-9a-f]{32}$/, 'state=…'))).toEqual([
      `${peer.url}/auth/google/redirect?flow=desktop&state=…`,
      `${peer.url}/api/auth/apple/authorize?state=…`,
    ])
  })
})

describe('sign-in feedback and account switch', () => {
  const signInButtons = (wrapper) => wrapper.findAll('.signin-button')

  test('after a sign-in button the view says to go on in the browser; "Baştan başla" starts again', async () => {
    const { wrapper } = await start({ signedIn: false })
    await signInButtons(wrapper)[0].trigger('click')
    await until(() => wrapper.text().includes('Tarayıcıda girişi tamamla, sonra buraya dön.'), 'the waiting line')
    await wrapper
      .findAll('button')
      .find((b) => b.text() === 'Baştan başla')
      .trigger('click')
    expect(wrapper.text()).not.toContain('Tarayıcıda girişi tamamla')
    expect(signInButtons(wrapper)).toHaveLength(2)
  })

  test('the service unreachable at start-up: the tokens stay, "Kelvora\'ya ulaşılamıyor." and "Tekrar dene"', async () => {
    peer.handle = () => ({ drop: true })
    const { wrapper } = await start({ signedIn: true })
    expect(wrapper.find('[role="alert"]').text()).toContain("Kelvora'ya ulaşılamıyor.")
    expect(wrapper.text()).not.toContain('Devam etmek için giriş yap')
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'valid', refresh_token: 'r' })

    peer.handle = service()
    await wrapper
      .findAll('button')
      .find((b) => b.text() === 'Tekrar dene')
      .trigger('click')
    await until(() => wrapper.find('nav').exists(), 'the main layout')
    expect(current(wrapper)).toEqual(['Not al'])
  })

  test('a browser that cannot be opened: the sign-in view shows the address to open by hand', async () => {
    const { wrapper } = await start({ signedIn: false })
    shell.failOpen = true
    try {
      await signInButtons(wrapper)[0].trigger('click')
      await settle()
    } finally {
      shell.failOpen = false
    }
    expect(wrapper.find('[role="alert"]').text()).toBe('Tarayıcı açılamadı, tekrar deneyin.')
    expect(wrapper.find('.signin-address').text()).toMatch(
      new RegExp(`^${peer.url}/auth/google/redirect\\?flow=desktop&state=[0-9a-f]{32}$`),
    )
  })

  test('a sign-in link that fails while signed in shows its error over the page until "Tamam"', async () => {
    const { wrapper } = await start({ signedIn: true })
    peer.handle = () => ({ status: 400, body: { message: 'Giriş bileti geçersiz ya da süresi dolmuş.' } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await shell.emit('deep-link-received', 'kelvora://auth/google?ticket=stale')
    await settle()
    expect(wrapper.find('[role="dialog"] [role="alert"]').text()).toBe('Giriş bileti geçersiz ya da süresi dolmuş.')
    expect(wrapper.find('main').text()).toBe('Home')
    await wrapper
      .findAll('[role="dialog"] button')
      .find((b) => b.text() === 'Tamam')
      .trigger('click')
    await settle()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
  })

  test('a sign-in link the app did not ask for: "Vazgeç" exchanges nothing and keeps the sign-in view', async () => {
    const { wrapper } = await start({ signedIn: false })
    await shell.emit('deep-link-received', 'kelvora://auth/google?ticket=good')
    await settle()
    await wrapper
      .findAll('[role="dialog"] button')
      .find((b) => b.text() === 'Vazgeç')
      .trigger('click')
    await settle()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(peer.count('POST', '/api/auth/google/exchange')).toBe(0)
    expect(wrapper.text()).toContain('Devam etmek için giriş yap')
  })

  test("a refused sign-in link shows the service's reason on the sign-in view", async () => {
    const { wrapper } = await start({ signedIn: false })
    await signInButtons(wrapper)[0].trigger('click')
    await settle()
    const state = new URL(shell.openedUrls.at(-1)).searchParams.get('state')
    peer.handle = () => ({ status: 400, body: { message: 'Giriş bileti geçersiz ya da süresi dolmuş.' } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await shell.emit('deep-link-received', `kelvora://auth/google?ticket=stale&state=${state}`)
    await settle()
    expect(wrapper.find('[role="alert"]').text()).toBe('Giriş bileti geçersiz ya da süresi dolmuş.')
    expect(wrapper.text()).toContain('Baştan başla')
  })

  test('a refused renewal on a page brings up the sign-in view', async () => {
    const { wrapper } = await start({ signedIn: true, path: '/gorevler' })
    peer.handle = () => ({ status: 401, body: { message: 'Oturum geçersiz ya da süresi dolmuş.' } })
    const { apiClient } = await import('../api/client.js')
    await apiClient.get('/tasks').catch(() => {})
    await settle()
    expect(wrapper.text()).toContain('Devam etmek için giriş yap')
    expect(shell.tokens.size).toBe(0)
  })

  // Signed in as a@example.com; the ticket "other" belongs to b@example.com.
  function twoAccounts() {
    const base = service()
    return (request) => {
      if (request.path === '/api/auth/google/exchange' && request.body.ticket === 'other') {
        return { status: 200, body: { access_token: 'valid-b', refresh_token: 'r-b' } }
      }
      if (request.path === '/api/users/me' && request.headers.authorization === 'Bearer valid-b') {
        return { status: 200, body: { name: 'Burak', email: 'b@example.com' } }
      }
      return base(request)
    }
  }

  async function linkForOtherAccount() {
    const started = await start({ signedIn: true, path: '/gorevler' })
    peer.handle = twoAccounts()
    await shell.emit('deep-link-received', 'kelvora://auth/google?ticket=other')
    await until(() => document.querySelector('[role="dialog"]') !== null, 'the confirmation')
    return started
  }

  test.each([
    [
      '"Vazgeç"',
      (dialog) =>
        dialog
          .findAll('button')
          .find((b) => b.text() === 'Vazgeç')
          .trigger('click'),
    ],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  ])("another account's link asks first; %s keeps the signed-in account and its page", async (_name, decline) => {
    const { wrapper } = await linkForOtherAccount()
    const dialog = wrapper.find('[role="dialog"]')
    expect(dialog.text()).toContain('b@example.com hesabına geçilsin mi?')
    expect(dialog.findAll('button').map((b) => b.text())).toEqual(['Vazgeç', 'Geç'])
    expect(shell.tokens.get('access_token')).toBe('valid')

    await decline(dialog)
    await settle()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'valid', refresh_token: 'r' })
    expect(userStore.user.email).toBe('a@example.com')
    expect(mounts.Tasks).toBe(1)
  })

  test('"Geç" switches to the other account and rebuilds the page', async () => {
    const { wrapper } = await linkForOtherAccount()
    await wrapper
      .findAll('[role="dialog"] button')
      .find((b) => b.text() === 'Geç')
      .trigger('click')
    await until(() => userStore.user?.email === 'b@example.com' && !userStore.loading, 'the other account')
    expect(Object.fromEntries(shell.tokens)).toEqual({ access_token: 'valid-b', refresh_token: 'r-b' })
    expect(current(wrapper)).toEqual(['Görevler'])
    expect(mounts.Tasks).toBe(2)
  })
})
