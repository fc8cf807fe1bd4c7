// The installed packages in use: the app from /usr/bin under WebKitWebDriver
// in a throwaway desktop session, a kelvora: link opened through the
// desktop (the package's desktop entry, found by xdg-open), and the
// installed service on a free loopback port. Run by install-test.sh once
// both packages are installed and a test model is in the app's models/.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

import { DesktopSession, waitFor, waitForExit } from '../support/desktop-session.mjs'
import { WebDriver } from '../e2e/lib/webdriver.js'
import { freePort } from '../e2e/lib/launcher.js'

let session
let driver

before(async () => {
  session = await DesktopSession.start()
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

after(async () => {
  try {
    await driver?.deleteSession()
  } catch {
    // the app may already be gone
  }
  await session?.stop()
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
