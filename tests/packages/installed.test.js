// The installed packages in use, on a machine with no network (install-test.sh
// runs this in a network namespace with only loopback): the app from
// /usr/bin in a throwaway desktop session with a virtual microphone starts
// with the model of kelvora-model-tiny and turns Turkish speech into text; a
// kelvora: link opened through the desktop (the package's desktop entry,
// found by xdg-open) reaches it; with the model taken away the message window
// names the cause and the reinstall, which puts it back offline; the
// installed service answers on a free loopback port. Run by install-test.sh
// once the packages are installed, as root, with the model package's file in
// KELVORA_MODEL_DEB.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, readFileSync, renameSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'

import { waitFor, waitForExit } from '../support/desktop-session.mjs'
import { WebDriver, invoke } from '../e2e/lib/webdriver.js'
import { freePort, readFatalDialog, startListeningSession, stopListeningSession } from '../e2e/lib/launcher.js'
import { makeSpeech, playToRecorder } from '../e2e/lib/voice-session.js'

const run = promisify(execFile)
const LINK = '/usr/lib/kelvora-desktop/models/ggml-tiny.bin'
const MODEL = '/usr/share/kelvora-model-tiny/ggml-tiny.bin'
const MODEL_FAILURE =
  'Failed to setup app: error encountered during setup hook: whisper modeli yüklenemedi: Failed to create a new whisper context.'

let work
let pulseDir
let speechWav
let session
let driver

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kelvora-installed-'))
  pulseDir = path.join(work, 'pulse')
  speechWav = path.join(work, 'speech.wav')
  await makeSpeech(speechWav, "Bu hafta sonu İstanbul'a gidiyorum.")
  session = await startListeningSession(pulseDir)
})

after(async () => {
  await driver?.deleteSession().catch(() => {})
  await stopListeningSession(session, pulseDir)
  rmSync(work, { recursive: true, force: true })
})

test(
  'the installed app starts offline with the packaged model and turns speech into text',
  { timeout: 240_000 },
  async () => {
    assert.equal(readFileSync(LINK).length, readFileSync(MODEL).length, `${LINK} leads to the packaged model`)
    const port = await freePort()
    session.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { log: 'webdriver.log' })
    driver = new WebDriver(`http://127.0.0.1:${port}`)
    await waitFor(() => driver.ready(), 30_000, 'WebKitWebDriver')
    // The test package is the test tree's build, which accepts automation.
    await driver.newSession(
      { 'webkitgtk:browserOptions': { binary: '/usr/bin/kelvora-desktop', args: ['--automation'] } },
      60_000,
    )
    await driver.setTimeouts({ script: 180_000, pageLoad: 60_000 })
    await waitFor(
      () => driver.execute('return document.readyState === "complete" && !!window.__KELVORA__;').catch(() => false),
      60_000,
      'the index page',
    )
    assert.deepEqual(await invoke(driver, 'speech_model'), { ok: true, value: { generated_test_model: false } })
    await driver.executeAsync(`
    const done = arguments[0];
    window.__links = [];
    window.__silent = false;
    Promise.all([
      window.__KELVORA__.event.listen('deep-link-received', (e) => window.__links.push(e.payload)),
      window.__KELVORA__.event.listen('recording-silence', () => { window.__silent = true }),
    ]).then(() => done(true));`)
    assert.equal((await invoke(driver, 'start_recording')).ok, true)
    await playToRecorder(pulseDir, speechWav)
    await waitFor(() => driver.execute('return window.__silent;'), 60_000, 'the recording to end')
    const heard = await invoke(driver, 'transcribe_recording')
    assert.equal(heard.ok, true, heard.error)
    // The key words of synthetic speech, which the model mishears in places.
    const words = heard.value.toLocaleLowerCase('tr-TR').split(/[^\p{L}\p{N}]+/u)
    const missing = ['hafta', 'sonu', 'istanbul'].filter((word) => !words.includes(word))
    assert.deepEqual(missing, [], `key words not heard in "${heard.value}"`)
  },
)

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
  await driver.deleteSession()
  driver = null
})

test(
  'with the model gone, the message window names the cause and the reinstall, which puts it back offline',
  { timeout: 180_000 },
  async () => {
    renameSync(MODEL, `${MODEL}.aside`)
    let dialog
    try {
      const app = session.spawn('/usr/bin/kelvora-desktop', [], {
        log: { stdout: 'no-model.out', stderr: 'no-model.err' },
        env: { NO_AT_BRIDGE: undefined },
      })
      try {
        const reader = readFatalDialog(session, 'kelvora-desktop', 40_000)
        assert.equal((await waitForExit(app, 45_000)).code, 101)
        dialog = await reader.result()
      } finally {
        // A window left open would hold the single-instance guard.
        await session.stopProcess(app)
      }
    } finally {
      rmSync(`${MODEL}.aside`, { force: true })
    }
    assert.ok(dialog, readFileSync(session.logPath('no-model.err'), 'utf8'))
    assert.deepEqual(dialog, {
      title: 'Kelvora başlatılamadı',
      texts: [
        'Konuşma modelinin dosyası bulunamadı.',
        `${MODEL_FAILURE}\n\nModel dosyası: ${LINK}\nModel paketini yeniden kurun ve Kelvora'yı yeniden açın:\n` +
          'sudo apt install --reinstall kelvora-model-tiny',
      ],
      buttons: ['Kapat'],
    })
    // What the window says, from the package file (there is no network to
    // download it from).
    await run(
      'apt-get',
      ['-o', 'DPkg::Lock::Timeout=600', '-y', '-q', 'install', '--reinstall', process.env.KELVORA_MODEL_DEB],
      {
        timeout: 120_000,
      },
    )
    await run('dpkg', ['--verify', 'kelvora-model-tiny'], { timeout: 60_000 })
    const again = session.spawn('/usr/bin/kelvora-desktop', [], {
      log: { stdout: 'again.out', stderr: 'again.err' },
      env: { KELVORA_STARTUP_TRACE: '1' },
    })
    try {
      await waitFor(
        () => readFileSync(session.logPath('again.err'), 'utf8').includes('kelvora-trace serving '),
        60_000,
        'the app to serve with its model back',
      )
    } finally {
      await session.stopProcess(again)
    }
  },
)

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
