// The installed packages in use: the app from /usr/bin in a throwaway
// desktop session, first without its model (the message window says how to
// get it), then with a test model under WebKitWebDriver, a kelvora: link
// opened through the desktop (the package's desktop entry, found by
// xdg-open), and the installed service on a free loopback port. Run by
// install-test.sh once both packages are installed, as root, with the test
// model's path in KELVORA_INSTALL_TEST_MODEL.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

import { DesktopSession, waitFor, waitForExit } from '../support/desktop-session.mjs'
import { WebDriver } from '../e2e/lib/webdriver.js'
import { freePort, readFatalDialog } from '../e2e/lib/launcher.js'

const MODEL = '/usr/lib/kelvora-desktop/models/ggml-tiny.bin'

let session
let driver

before(async () => {
  session = await DesktopSession.start()
})

after(async () => {
  try {
    await driver?.deleteSession()
  } catch {
    // the app may already be gone
  }
  await session?.stop()
})

test('without the model, the message window names the command that gets it', { timeout: 60_000 }, async () => {
  const app = session.spawn('/usr/bin/kelvora-desktop', [], {
    log: { stdout: 'no-model.out', stderr: 'no-model.err' },
    env: { NO_AT_BRIDGE: undefined },
  })
  let dialog
  try {
    const reader = readFatalDialog(session, 'kelvora-desktop', 40_000)
    assert.equal((await waitForExit(app, 45_000)).code, 101)
    dialog = await reader.result()
  } finally {
    // A window left open would hold the single-instance guard.
    await session.stopProcess(app)
  }
  assert.ok(dialog, readFileSync(session.logPath('no-model.err'), 'utf8'))
  assert.match(dialog.texts.at(-1), /\nsudo kelvora-desktop-get-model$/)
})

test('the installed app starts with a model in its folder', { timeout: 120_000 }, async () => {
  copyFileSync(process.env.KELVORA_INSTALL_TEST_MODEL, MODEL)
  const port = await freePort()
  session.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { log: 'webdriver.log' })
  driver = new WebDriver(`http://127.0.0.1:${port}`)
  await waitFor(() => driver.ready(), 30_000, 'WebKitWebDriver')
  // The test package is the test tree's build, which accepts automation.
  await driver.newSession(
    { 'webkitgtk:browserOptions': { binary: '/usr/bin/kelvora-desktop', args: ['--automation'] } },
    60_000,
  )
  await driver.setTimeouts({ script: 30_000, pageLoad: 60_000 })
  await waitFor(
    () => driver.execute('return document.readyState === "complete" && !!window.__KELVORA__;').catch(() => false),
    60_000,
    'the index page',
  )
  await driver.executeAsync(`
    const done = arguments[0];
    window.__links = [];
    window.__KELVORA__.event.listen('deep-link-received', (e) => window.__links.push(e.payload)).then(() => done(true));`)
})

test('a kelvora: link opened through the desktop reaches the running installed app', { timeout: 60_000 }, async () => {
  const link = 'kelvora://auth/google?ticket=from-the-package'
  const open = session.spawn('xdg-open', [link], { log: 'xdg-open.log' })
  assert.equal((await waitForExit(open, 30_000)).code, 0, readFileSync(session.logPath('xdg-open.log'), 'utf8'))
  const links = await waitFor(
    async () => {
      const got = await driver.execute('return window.__links;')
      return got.length > 0 && got
    },
    30_000,
    'the link in the running app',
  )
  assert.deepEqual(links, [link])
})

test('the installed service answers on a free loopback port', { timeout: 60_000 }, async () => {
  const data = mkdtempSync(path.join(tmpdir(), 'kelvora-installed-server-'))
  const port = await freePort()
  const server = session.spawn('/usr/bin/kelvora-server', ['--port', String(port), '--data-dir', data], {
    log: 'server.log',
  })
  try {
    await waitFor(
      () => readFileSync(session.logPath('server.log'), 'utf8').includes(`listening on http://127.0.0.1:${port}`),
      20_000,
      'the service to listen',
    )
    const answer = await fetch(`http://127.0.0.1:${port}/api/users/me`)
    assert.equal(answer.status, 401, 'a request without a token is refused by the service itself')
  } finally {
    server.kill('SIGTERM')
    await waitForExit(server, 10_000).catch(() => {})
    rmSync(data, { recursive: true, force: true })
  }
})
