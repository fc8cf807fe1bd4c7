// ctest-timeout: 300
// ctest-labels: asan
// ctest-processors: 1
// One running copy: later copies hand their command line to the running one
// and end with status 0; sign-in links reach its pages as
// "deep-link-received" and its window is asked for the focus.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync } from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

import { DesktopSession, waitForExit, ROOT } from './lib/launcher.js'
import { driveAppInSession } from './lib/drive-in-session.js'
import { invoke } from './lib/webdriver.js'

const SOCKET = `tr.kelvora.desktop-${process.getuid()}.sock`

let session
let app
let copies = 0

before(async () => {
  session = await DesktopSession.start()
  app = await driveAppInSession(session)
  await app.driver.executeAsync(`
    const done = arguments[0];
    window.__links = [];
    window.__KELVORA__.event.listen('deep-link-received', (e) => window.__links.push(e.payload)).then(() => done(true));`)
})
after(async () => {
  await session?.stop()
})

function startCopy(args, env = {}) {
  copies += 1
  return session.spawn(app.exe, args, { log: { stdout: `copy-${copies}.out`, stderr: `copy-${copies}.err` }, env })
}

async function handOver(args) {
  const { code } = await waitForExit(startCopy(args), 30_000)
  assert.equal(code, 0, `a later copy with ${JSON.stringify(args)} exits 0`)
}

// The links the page has received since the last call, up to and including
// `marker`. Hand-overs are handled in order, so a marker sent last shows that
// everything before it has been handled.
async function linksUntil(marker, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const links = await app.driver.execute('return window.__links;')
    const at = links.indexOf(marker)
    if (at >= 0) {
      await app.driver.execute('window.__links.splice(0, arguments[0]);', [at + 1])
      return links.slice(0, at)
    }
    if (Date.now() > deadline) throw new Error(`no ${marker} after ${timeoutMs} ms; got ${JSON.stringify(links)}`)
    await sleep(100)
  }
}

async function isFocused() {
  return (await invoke(app.driver, 'plugin:window|is_focused')).value
}

test('only the first argument that begins with kelvora:// reaches the page, exactly as given', async () => {
  const cases = [
    { args: [], expected: [] },
    { args: ['kelvora://auth/google?ticket=abc123'], expected: ['kelvora://auth/google?ticket=abc123'] },
    { args: ['KELVORA://auth/google?ticket=x'], expected: [] },
    { args: ['Kelvora://auth/google?ticket=x'], expected: [] },
    { args: ['kelvora:auth/google?ticket=x'], expected: [] },
    { args: ['kelvora:/auth/google?ticket=x'], expected: [] },
    {
      args: ['kelvora://auth/apple?ticket=one', 'kelvora://auth/google?ticket=two'],
      expected: ['kelvora://auth/apple?ticket=one'],
    },
    {
      args: ['--flag', 'kelvora://auth/google?ticket=a%20b+c&x=ü'],
      expected: ['kelvora://auth/google?ticket=a%20b+c&x=ü'],
    },
  ]
  // One copy after the other: the page hears their links in the same order.
  for (const { args } of cases) await handOver(args)
  await handOver(['kelvora://marker/cases'])
  assert.deepEqual(
    await linksUntil('kelvora://marker/cases'),
    cases.flatMap(({ expected }) => expected),
  )
})

test('every later start asks the running window for the focus, with or without a link', async () => {
  // Another, independent copy (its own runtime directory) takes the focus
  // when it starts, and again whenever a copy hands over to it.
  const elsewhere = path.join(session.root, 'run-elsewhere')
  mkdirSync(elsewhere, { mode: 0o700 })
  const thief = startCopy([], { XDG_RUNTIME_DIR: elsewhere })
  const focusedWithin = async (wanted, timeoutMs) => {
    const deadline = Date.now() + timeoutMs
    while ((await isFocused()) !== wanted && Date.now() < deadline) await sleep(100)
    return isFocused()
  }
  try {
    for (const [i, args] of [[], ['KELVORA://auth/google?ticket=x'], ['kelvora:auth/google']].entries()) {
      if (i > 0) assert.equal((await waitForExit(startCopy([], { XDG_RUNTIME_DIR: elsewhere }), 30_000)).code, 0)
      assert.equal(await focusedWithin(false, 30_000), false, 'the other window took the focus')
      await handOver(args)
      assert.equal(await focusedWithin(true, 10_000), true, JSON.stringify(args))
    }
  } finally {
    await session.stopProcess(thief)
  }
})

test('twenty copies started at once all hand over to the running copy', async () => {
  const links = Array.from({ length: 20 }, (_, i) => `kelvora://auth/google?ticket=t${i}`)
  const exits = await Promise.all(links.map((link) => waitForExit(startCopy([link]), 60_000)))
  assert.deepEqual(
    exits.map((e) => e.code),
    links.map(() => 0),
  )
  await handOver(['kelvora://marker/twenty'])
  assert.deepEqual((await linksUntil('kelvora://marker/twenty')).sort(), [...links].sort())
})

test('idle and slow peers on the socket hold up no hand-over, and the link arrives once', async () => {
  const socketPath = path.join(session.root, 'run', SOCKET)
  const connect = () =>
    new Promise((resolve, reject) => {
      const peer = net.createConnection(socketPath, () => resolve(peer))
      peer.on('error', reject)
    })
  const peers = await Promise.all(Array.from({ length: 50 }, connect))
  // A slow peer: the first bytes of a message, then nothing.
  const slow = await connect()
  slow.write('KLVH\x01\x00')
  try {
    const link = 'kelvora://auth/google?ticket=past-idle-peers'
    // Idle peers served one after the other, 2 s each, used to make the
    // later copy give up with status 101.
    await handOver([link])
    await handOver(['kelvora://marker/idle-peers'])
    assert.deepEqual(await linksUntil('kelvora://marker/idle-peers'), [link])
  } finally {
    for (const peer of [...peers, slow]) peer.destroy()
  }
})

test('opening a kelvora: link through the desktop delivers it to the running copy', async () => {
  const register = session.spawn(path.join(ROOT, 'scripts/register-scheme.sh'), [app.exe], {
    log: { stdout: 'register.out', stderr: 'register.err' },
  })
  assert.equal((await waitForExit(register, 30_000)).code, 0)
  const link = 'kelvora://auth/google?ticket=from-xdg-open'
  const open = session.spawn('xdg-open', [link], { log: { stdout: 'xdg-open.out', stderr: 'xdg-open.err' } })
  assert.equal((await waitForExit(open, 30_000)).code, 0)
  await handOver(['kelvora://marker/xdg-open'])
  assert.deepEqual(await linksUntil('kelvora://marker/xdg-open'), [link])
})

test('a link given to the first start is recorded: get_current returns it, no event carries it to a page', async () => {
  const runtime = path.join(session.root, 'run-first')
  mkdirSync(runtime, { mode: 0o700 })
  const link = 'kelvora://auth/google?ticket=first-start'
  const first = await driveAppInSession(session, { args: [link], env: { XDG_RUNTIME_DIR: runtime }, dir: 'app-first' })
  try {
    const seen = await first.driver.executeAsync(`
      const done = arguments[0];
      const heard = [];
      const bridge = window.__KELVORA__;
      (async () => {
        await bridge.event.listen('deep-link-received', (e) => heard.push(e));
        await bridge.event.listen('deep-link://new-url', (e) => heard.push(e));
        const current = await bridge.invoke('plugin:deep-link|get_current');
        await new Promise((r) => setTimeout(r, 1000));
        return { current, heard };
      })().then(done, (e) => done({ error: String(e) }));`)
    assert.deepEqual(seen, { current: [link], heard: [] })
  } finally {
    await first.driver.deleteSession().catch(() => {})
  }
  // Anything but exactly one link of the scheme records nothing.
  for (const [i, args] of [[], ['https://example.com'], ['kelvora://a', 'kelvora://b']].entries()) {
    const other = await driveAppInSession(session, { args, env: { XDG_RUNTIME_DIR: runtime }, dir: `app-first-${i}` })
    try {
      assert.deepEqual(
        await invoke(other.driver, 'plugin:deep-link|get_current'),
        { ok: true, value: null },
        JSON.stringify(args),
      )
    } finally {
      await other.driver.deleteSession().catch(() => {})
    }
  }
})

test('after kill -9 of the running copy the next start becomes the running copy', async () => {
  // Plain copies in a runtime directory of their own, apart from the driven app.
  const runtime = path.join(session.root, 'run-kill')
  mkdirSync(runtime, { mode: 0o700 })
  const env = { XDG_RUNTIME_DIR: runtime }
  const first = startCopy([], env)
  const deadline = Date.now() + 30_000
  while (!existsSync(path.join(runtime, SOCKET)) && Date.now() < deadline) await sleep(100)
  assert.ok(existsSync(path.join(runtime, SOCKET)), 'the first copy is running')
  process.kill(first.pid, 'SIGKILL')
  await waitForExit(first, 10_000)

  const next = startCopy([], env)
  try {
    await assert.rejects(waitForExit(next, 3_000), /still running/)
    const later = startCopy(['kelvora://auth/google?ticket=x'], env)
    assert.equal((await waitForExit(later, 30_000)).code, 0)
    assert.equal(next.exitCode, null, 'the new running copy is still there')
  } finally {
    await session.stopProcess(next)
  }
})
