// ctest-timeout: 300
// ctest-processors: 1
// The token store through the page bridge: the user's Secret Service
// (GNOME Keyring in the test's own D-Bus session) keeps the tokens across
// restarts; without one, writes fail fast and nothing lands on disk.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'

import { DesktopSession, waitForExit } from './lib/launcher.js'
import { driveAppInSession } from './lib/drive-in-session.js'

const ACCESS = 'access-7c1f0e-ünï-token'
const REFRESH = 'refresh-9b2d44-token'
// The pages' own start-up may remove access_token and refresh_token (a
// service on their API address answering 401), so these checks use keys of
// their own; the store treats every key alike.
const A = 'e2e_access_token'
const R = 'e2e_refresh_token'

// Runs `steps` (an array of [operation, args]) in order in the page and
// returns each outcome as {ok, value, ms} or {ok: false, error, ms}.
async function runSteps(driver, steps) {
  return driver.executeAsync(
    `const [steps, done] = arguments;
    (async () => {
      const out = [];
      for (const [op, args] of steps) {
        const started = Date.now();
        try {
          out.push({ ok: true, value: await window.__KELVORA__.invoke('plugin:token-store|' + op, args), ms: Date.now() - started });
        } catch (error) {
          out.push({ ok: false, error: String(error), ms: Date.now() - started });
        }
      }
      return out;
    })().then(done);`,
    [steps],
  )
}

// Outcomes as [ok, value] pairs, for comparing with a table.
const pairs = (outcomes) => outcomes.map(({ ok, value }) => [ok, value])

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true })
    .map((name) => path.join(dir, name))
    .filter((file) => {
      try {
        return statSync(file).isFile()
      } catch {
        return false
      }
    })
}

// The running web process writes caches (Mesa's shaders) through temporary
// files that it renames; one gone between listing and reading means its
// bytes now sit under a name the listing missed, so the walk starts over.
function filesHolding(dir, text) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return filesUnder(dir).filter((file) => readFileSync(file).includes(text))
    } catch (error) {
      if (error.code !== 'ENOENT' || attempt === 5) throw error
    }
  }
}

test('tokens are written, read and removed in the Secret Service and survive a restart', async () => {
  const session = await DesktopSession.start()
  try {
    const keyring = session.spawn('sh', ['-c', 'printf test | gnome-keyring-daemon --unlock --components=secrets'], {
      log: { stdout: 'keyring.out', stderr: 'keyring.err' },
    })
    assert.equal((await waitForExit(keyring, 30_000)).code, 0)

    let app = await driveAppInSession(session)
    const written = await runSteps(app.driver, [
      ['get', { key: A }],
      ['set', { key: A, value: 'old' }],
      ['set', { key: A, value: ACCESS }],
      ['set', { key: R, value: REFRESH }],
      ['get', { key: A }],
      ['get', { key: R }],
      ['set', { key: A }],
      ['get', { key: '' }],
    ])
    assert.deepEqual(pairs(written), [
      [true, null],
      [true, null],
      [true, null],
      [true, null],
      [true, ACCESS],
      [true, REFRESH],
      [false, undefined],
      [false, undefined],
    ])
    await app.driver.deleteSession()

    // A new process of the app reads what the last one stored.
    app = await driveAppInSession(session, { dir: 'app-again' })
    const read = await runSteps(app.driver, [
      ['get', { key: R }],
      ['remove', { key: A }],
      ['get', { key: A }],
      ['get', { key: R }],
      ['remove', { key: A }],
      ['remove', { key: R }],
      ['get', { key: R }],
    ])
    assert.deepEqual(pairs(read), [
      [true, REFRESH],
      [true, null],
      [true, null],
      [true, REFRESH],
      [true, null],
      [true, null],
      [true, null],
    ])
    assert.deepEqual(filesHolding(session.root, ACCESS), [], 'no token in the clear on disk')
    assert.deepEqual(filesHolding(session.root, REFRESH), [])
  } finally {
    await session.stop()
  }
})

test('without a Secret Service writes fail fast, reads find nothing and nothing is written to disk', async () => {
  const session = await DesktopSession.start()
  try {
    // A bus address that leads nowhere: no Secret Service can be reached or started.
    const app = await driveAppInSession(session, {
      env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(session.root, 'no-bus')}` },
    })
    const outcome = await runSteps(app.driver, [
      ['set', { key: A, value: ACCESS }],
      ['get', { key: A }],
      ['remove', { key: A }],
    ])
    assert.deepEqual(pairs(outcome), [
      [false, undefined],
      [true, null],
      [false, undefined],
    ])
    for (const step of outcome) assert.ok(step.ms < 5_000, `answered in ${step.ms} ms`)
    assert.deepEqual(filesHolding(session.root, ACCESS), [])
  } finally {
    await session.stop()
  }
})
