// ctest-timeout: 300
// ctest-resource-lock: kelvora_port_8787
// ctest-processors: 1
// Sign-in on the real app: the sign-in view comes first; a sign-in started
// with its button (the browser here only writes down the start address, and
// the test fills in the service's sign-in form at that address) ends on a link
// that, handed to a second start of the app, brings up the main layout at
// once. The tokens stay in the Secret Service, so the next start goes straight
// to the main layout until "Çıkış". A link the app did not ask for asks first
// and is exchanged only after "Giriş yap". The same holds for a link given to
// the first start (a sign-in started before the app was closed is taken at
// once), and for the link of a later copy that cannot reach the running copy,
// which then starts on its own.
//
// The pages reach the service at the address compiled into them
// (http://127.0.0.1:8787/api unless the build was given another), so this test
// needs that port free. Set KELVORA_SCREENSHOT_DIR to keep screenshots.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

import { DesktopSession, waitFor, waitForExit } from './lib/launcher.js'
import { driveAppInSession } from './lib/drive-in-session.js'
import { installRecordingBrowser } from './lib/recording-browser.js'
import { apiBase, signInLink, signInLinkFor, startReferenceService } from './lib/reference-service.js'
import { invoke } from './lib/webdriver.js'

const screenshotDir = process.env.KELVORA_SCREENSHOT_DIR
const NAV = ['Not al', 'Geçmiş', 'Görevler', 'Takvim', 'Brief', 'Ayarlar', 'Çıkış']

let session
let browser // what the app asked the browser to open
let service
let app
let starts = 0

async function until(what, script, args = [], timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await app.driver.execute(script, args).catch(() => null)
    if (value) return value
    if (Date.now() > deadline) {
      await shot(`timeout-${Date.now()}`)
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; page: ${await pageText()}`)
    }
    await sleep(100)
  }
}

const pageText = () => app.driver.execute('return document.body.innerText').catch(() => '(no page)')

const texts = (selector) =>
  app.driver.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', [selector])

async function shot(name) {
  if (!screenshotDir) return
  try {
    mkdirSync(screenshotDir, { recursive: true })
    // let the view reach the screen before it is captured
    await app.driver.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
    )
    await sleep(300)
    writeFileSync(path.join(screenshotDir, `${name}.png`), Buffer.from(await app.driver.screenshot(), 'base64'))
  } catch {
    // a screenshot helps people; it never fails the test
  }
}

async function startApp(args = []) {
  starts += 1
  app = await driveAppInSession(session, { dir: `app-${starts}`, args })
}

async function stopApp() {
  await app.driver.deleteSession().catch(() => {})
  app = null
}

const signInView = () =>
  until('the sign-in view', 'return document.body.innerText.includes("Devam etmek için giriş yap")')
const mainLayout = () =>
  until('the main layout', 'return document.querySelector("nav .nav-item.current")?.textContent.trim() === "Not al"')

async function clickButton(text) {
  const button = await until(
    `the button "${text}"`,
    'return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]) ?? null',
    [text],
  )
  await app.driver.click(Object.values(button)[0])
}

// The user starts a sign-in with `button`; resolves with the start address
// the app had the browser open, once it has.
let opened = 0
async function startSignIn(button = 'Google ile giriş yap') {
  await clickButton(button)
  const urls = await browser.openedUrls(opened + 1)
  assert.equal(urls.length, opened + 1, 'the app opened the start page')
  opened = urls.length
  return urls.at(-1)
}

const question = () =>
  until('the sign-in question', 'return document.querySelector("#link-question")?.textContent.trim() ?? null')

async function handOver(link, log) {
  const copy = session.spawn(app.exe, [link], { log })
  assert.equal((await waitForExit(copy, 30_000)).code, 0)
}

// Whether the service still takes `link`'s ticket: it is spent once exchanged.
async function unexchanged(link) {
  const url = new URL(link)
  const response = await fetch(`${apiBase.href}/auth/${url.pathname.split('/')[1]}/exchange`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ticket: url.searchParams.get('ticket') }),
    signal: AbortSignal.timeout(10_000),
  })
  return response.status === 200
}

async function storedTokens() {
  const read = async (key) => (await invoke(app.driver, 'plugin:token-store|get', { key })).value
  return [await read('access_token'), await read('refresh_token')]
}

before(async () => {
  session = await DesktopSession.start()
  // The user's Secret Service, where the token store keeps the two tokens.
  const keyring = session.spawn('sh', ['-c', 'printf test | gnome-keyring-daemon --unlock --components=secrets'], {
    log: { stdout: 'keyring.out', stderr: 'keyring.err' },
  })
  assert.equal((await waitForExit(keyring, 30_000)).code, 0)
  browser = installRecordingBrowser(session.env.HOME)
  service = await startReferenceService(session.root)
  await startApp()
})

after(async () => {
  if (app) await stopApp()
  await service?.stop()
  await session?.stop()
})

test('the first start shows the sign-in view with the version label', async () => {
  await signInView()
  await shot('signin')
  assert.equal(await app.driver.title(), 'Kelvora')
  assert.deepEqual(await texts('button'), ['Google ile giriş yap', 'Apple ile giriş yap'])
  assert.deepEqual(await texts('.version-label'), ['v1.0.0-27'])
  const logo = await app.driver.execute(
    'const img = document.querySelector("img"); return [img.alt, img.naturalWidth, img.naturalHeight, img.getBoundingClientRect().height]',
  )
  assert.deepEqual(logo, ['Kelvora', 242, 68, 32])
  assert.deepEqual(await storedTokens(), [null, null])
})

test('a sign-in started here: its link, handed to a second start, brings up the main layout at once', async () => {
  const start = await startSignIn()
  assert.match(start, /^http:\/\/[^/]+\/auth\/google\/redirect\?flow=desktop&state=[0-9a-f]{32}$/)
  const link = await signInLinkFor(start, { email: 'signin@kelvora.test', name: 'Giriş Deneme' })
  assert.equal(new URL(link).searchParams.get('state'), new URL(start).searchParams.get('state'))
  await handOver(link, 'second-start.log')

  await mainLayout()
  await until('the note capture page', 'return document.querySelector("main")?.innerText.trim().length > 0')
  await shot('main')
  assert.deepEqual(await texts('nav .nav-item'), NAV)
  assert.deepEqual(await texts('nav .current'), ['Not al'])
  const [access, refresh] = await storedTokens()
  assert.ok(access && refresh && access !== refresh, 'both tokens are stored')
})

test('the next start finds the tokens and goes straight to the main layout; "Çıkış" signs out', async () => {
  await stopApp()
  await startApp()
  await mainLayout()

  await app.driver.click(await app.driver.findElement('nav button.nav-item'))
  await signInView()
  assert.deepEqual(await storedTokens(), [null, null])
})

test('an Apple sign-in link signs in as well', async () => {
  const start = await startSignIn('Apple ile giriş yap')
  const link = await signInLinkFor(start, { email: 'apple@kelvora.test' })
  assert.match(link, /^kelvora:\/\/auth\/apple\?ticket=[^&]+&state=[0-9a-f]{32}$/)
  await handOver(link, 'apple-start.log')
  await mainLayout()
  assert.ok((await storedTokens()).every(Boolean), 'both tokens are stored')
})

test('a link the app did not ask for asks first: declined, nothing is exchanged; agreed, it signs in', async () => {
  await clickButton('Çıkış')
  await signInView()
  const declined = await signInLink({ email: 'someone-else@kelvora.test' })
  await handOver(declined, 'unasked.log')
  assert.equal(await question(), 'Bu bağlantıdaki hesapla giriş yapılsın mı?')
  await shot('signin-question')
  await clickButton('Vazgeç')
  await until('the question to go', 'return document.querySelector("#link-question") === null')
  await signInView()
  assert.deepEqual(await storedTokens(), [null, null])
  assert.ok(await unexchanged(declined), 'the declined ticket was never exchanged')

  const agreed = await signInLink({ email: 'agreed@kelvora.test' })
  await handOver(agreed, 'unasked-agreed.log')
  await question()
  assert.deepEqual(await storedTokens(), [null, null])
  await clickButton('Giriş yap')
  await mainLayout()
  const [access] = await storedTokens()
  assert.equal((await userOf(access)).email, 'agreed@kelvora.test')
})

async function userOf(token) {
  const response = await fetch(`${apiBase.href}/users/me`, {
    headers: { Authorization: `Bearer ${token}` },
    signal: AbortSignal.timeout(10_000),
  })
  return response.json()
}

test('a link that starts the app answering a sign-in started before it was closed signs in at once', async () => {
  await clickButton('Çıkış')
  await signInView()
  const start = await startSignIn()
  await stopApp()
  const link = await signInLinkFor(start, { email: 'start@kelvora.test' })
  await startApp([link])
  await mainLayout()
  const [access] = await storedTokens()
  assert.equal((await userOf(access)).email, 'start@kelvora.test')
})

test('a link that starts the app unasked waits for the question', async () => {
  await clickButton('Çıkış')
  await signInView()
  await stopApp()
  const link = await signInLink({ email: 'start-unasked@kelvora.test' })
  await startApp([link])
  await question()
  assert.deepEqual(await storedTokens(), [null, null])
  await clickButton('Giriş yap')
  await mainLayout()
  const [access] = await storedTokens()
  assert.equal((await userOf(access)).email, 'start-unasked@kelvora.test')
})

test(
  'a later copy that cannot reach the running copy says so, starts on its own and signs in with its link',
  {
    timeout: 120_000,
  },
  async () => {
    // The user starts a sign-in; the link comes back to a copy that runs alone.
    await clickButton('Çıkış')
    await signInView()
    const start = await startSignIn()
    await stopApp()
    // Holds the election lock without listening, like a running copy that hangs.
    const lock = path.join(session.root, 'run', `tr.kelvora.desktop-${process.getuid()}.lock`)
    const held = path.join(session.root, 'lock-held')
    const holder = session.spawn('flock', [lock, 'sh', '-c', `touch ${held}; exec sleep 300`], { log: 'flock.log' })
    const link = await signInLinkFor(start, { email: 'alone@kelvora.test' })
    let copy
    try {
      await waitFor(() => existsSync(held), 10_000, 'the lock holder')
      const exe = path.join(session.root, `app-${starts}`, 'kelvora-desktop')
      copy = session.spawn(exe, [link], { log: { stdout: 'alone.out', stderr: 'alone.err' } })
      const said = () => readFileSync(session.logPath('alone.err'), 'utf8')
      await waitFor(() => said().includes('did not answer'), 30_000, 'the line on standard error')
      assert.equal(said().match(/did not answer/g).length, 1)
      assert.match(
        said(),
        /^single-instance guard: a running copy holds .* but did not answer: .*; starting on its own$/m,
      )
      assert.equal(copy.exitCode, null, 'the copy runs on')

      // A driven copy beside it (it never hands over) reads the tokens the
      // lone copy stored after exchanging its link.
      await startApp()
      const deadline = Date.now() + 30_000
      let tokens
      while (!(tokens = await storedTokens())[0]) {
        assert.ok(Date.now() < deadline, 'the lone copy stored no tokens')
        await sleep(200)
      }
      assert.equal((await userOf(tokens[0])).email, 'alone@kelvora.test')
    } finally {
      if (copy) await session.stopProcess(copy)
      await session.stopProcess(holder)
    }
  },
)

test('with the service unreachable at start-up the tokens stay: "Kelvora\'ya ulaşılamıyor." and "Tekrar dene"', async () => {
  await stopApp()
  await service.stop()
  await startApp()
  try {
    await until('the unreachable view', `return document.body.innerText.includes("Kelvora'ya ulaşılamıyor.")`)
    assert.ok((await storedTokens()).every(Boolean), 'both tokens are kept')
    assert.ok(!(await pageText()).includes('Devam etmek için giriş yap'))
  } finally {
    service = await startReferenceService(session.root)
  }
  await app.driver.click(
    Object.values(
      await app.driver.execute(
        'return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Tekrar dene")',
      ),
    )[0],
  )
  await mainLayout()
})

test('without a system keyring the sign-in says that the tokens could not be kept, and why', async () => {
  // A desktop session of its own with no Secret Service in it.
  const bare = await DesktopSession.start()
  const other = app
  try {
    app = await driveAppInSession(bare, { dir: 'app-bare' })
    const link = await signInLink({ email: 'keyring@kelvora.test' })
    const second = bare.spawn(app.exe, [link], { log: 'bare-second.log' })
    assert.equal((await waitForExit(second, 30_000)).code, 0)
    await question()
    await clickButton('Giriş yap')
    await until(
      'the keyring message',
      'return document.querySelector("[role=alert]")?.textContent.includes("anahtarlığı")',
    )
    assert.deepEqual(await texts('[role=alert]'), [
      'Giriş bilgileri kaydedilemedi: sistemin anahtarlığı (Secret Service) bulunamadı ya da kilitli. Anahtarlığı açıp yeniden giriş yapın.',
    ])
    await app.driver.deleteSession().catch(() => {})
  } finally {
    app = other
    await bare.stop()
  }
})
