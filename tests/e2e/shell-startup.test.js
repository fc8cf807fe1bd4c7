// ctest-timeout: 240
// ctest-labels: asan
// ctest-processors: 1
// Start-up of the real app: fatal model failures end with status 101 and the
// exact message, shown in a message window too when standard error is no
// terminal, headed by the cause in Turkish; automation needs the explicit flag.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

import {
  runAppToExit,
  writeDamagedModel,
  DesktopSession,
  installApp,
  freePort,
  driveAppInSession,
  waitFor,
  ROOT,
} from './lib/launcher.js'
import { WebDriver, invoke } from './lib/webdriver.js'

const MODEL_FAILURE =
  'Failed to setup app: error encountered during setup hook: whisper modeli yüklenemedi: Failed to create a new whisper context.'

const scratch = mkdtempSync(path.join(tmpdir(), 'kelvora-models-'))
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }))

// Each cause the window names, from a small file that shows it.
const cases = [
  { name: 'missing model', model: () => null, cause: 'Konuşma modelinin dosyası bulunamadı.' },
  {
    name: 'a folder in the model’s place',
    model: () => (target) => mkdirSync(target),
    cause: 'Konuşma modelinin yerinde bir dosya yok; orada bir klasör ya da başka bir şey var.',
    lead: (file) => `${file} bir dosya olmalı. Oradakini kaldırın, sonra modeli`,
  },
  {
    name: 'a model cut short',
    model: () => writeDamagedModel(path.join(scratch, 'cut.bin')),
    cause: 'Konuşma modelinin dosyası eksik: sonu kesilmiş.',
  },
  {
    name: 'empty model',
    model: () => (writeFileSync(path.join(scratch, 'empty.bin'), ''), path.join(scratch, 'empty.bin')),
    cause: 'Konuşma modelinin dosyası eksik: sonu kesilmiş.',
  },
  {
    name: 'not a model at all',
    model: () => (
      writeFileSync(path.join(scratch, 'text.bin'), 'hello\n'.repeat(1000)),
      path.join(scratch, 'text.bin')
    ),
    cause: 'Konuşma modelinin dosyası bozuk: bir whisper.cpp modeli değil.',
  },
]

for (const c of cases) {
  test(
    `${c.name}: the window appears, then a message window names the cause in Turkish above the failure, then the app exits 101 with it as its last line`,
    { timeout: 60_000 },
    async () => {
      const { code, signal, stderr, dialog } = await runAppToExit({
        model: c.model(),
        timeoutMs: 50_000,
        env: { KELVORA_STARTUP_TRACE: '1' },
      })
      assert.equal(signal, null, 'no crash')
      assert.equal(code, 101)
      const lines = stderr.trimEnd().split('\n')
      assert.equal(lines.at(-1), MODEL_FAILURE)
      // One line names the model file the app tried, before the failure.
      const named = lines.filter((line) => line.startsWith('kelvora: speech model: '))
      assert.equal(named.length, 1, stderr)
      assert.ok(named[0].endsWith(path.join('app', 'models', 'ggml-tiny.bin')), named[0])
      // The window was on the display before the model was looked at.
      assert.ok(
        lines.some((line) => line.startsWith('kelvora-trace window-shown ')),
        stderr,
      )
      assert.ok(!lines.some((line) => line.startsWith('kelvora-trace serving ')), stderr)
      // Standard error is a file, as when started from the desktop: the
      // window says in Turkish what is wrong, the exact failure below it, and
      // how to put a model into this app's folder (a build of one's own).
      assert.ok(dialog, `a message window appeared (${stderr})`)
      const file = named[0].slice('kelvora: speech model: '.length)
      const lead = c.lead ? c.lead(file) : `Model dosyası: ${file}\nModeli`
      assert.deepEqual(dialog, {
        title: 'Kelvora başlatılamadı',
        texts: [
          c.cause,
          `${MODEL_FAILURE}\n\n${lead} kaynak ağacında şu komutla indirin ve Kelvora'yı yeniden açın:\n` +
            `models/download-tiny.sh ${path.dirname(file)}`,
        ],
        buttons: ['Kapat'],
      })
    },
  )
}

test(
  'with standard error on a terminal the failure is only written there: no window, exit 101',
  { timeout: 60_000 },
  async () => {
    const { code, stderr } = await runAppToExit({ model: null, timeoutMs: 30_000, terminal: true })
    assert.equal(code, 101)
    assert.equal(stderr.replaceAll('\r', '').trimEnd().split('\n').at(-1), MODEL_FAILURE)
  },
)

// whisper.cpp's and ggml's own lines start with their function's name.
const isWhisperLine = (line) => /^(whisper_|ggml_|load_backend|system_info)/.test(line)

for (const { name, env, whisperLines } of [
  { name: 'by default', env: {}, whisperLines: false },
  { name: 'with KELVORA_WHISPER_LOG=1', env: { KELVORA_WHISPER_LOG: '1' }, whisperLines: true },
]) {
  test(
    `a good start ${name}: whisper.cpp's own log lines ${whisperLines ? 'shown' : 'held back'}, the model line kept`,
    { timeout: 60_000 },
    async () => {
      const session = await DesktopSession.start()
      try {
        const exe = installApp(path.join(session.root, 'app'))
        session.spawn(exe, [], {
          log: { stdout: 'app.out', stderr: 'app.err' },
          env: { KELVORA_STARTUP_TRACE: '1', ...env },
        })
        const lines = await waitFor(
          () => {
            const text = readFileSync(session.logPath('app.err'), 'utf8')
            return text.includes('kelvora-trace serving ') && text.split('\n')
          },
          50_000,
          'the app to serve',
        )
        assert.equal(lines.filter((line) => line.startsWith('kelvora: speech model: ')).length, 1, lines.join('\n'))
        assert.equal(lines.some(isWhisperLine), whisperLines, lines.join('\n'))
      } finally {
        await session.stop()
      }
    },
  )
}

test('without --automation the app refuses a WebDriver session', { timeout: 60_000 }, async () => {
  const session = await DesktopSession.start()
  try {
    const exe = installApp(path.join(session.root, 'app'))
    const port = await freePort()
    session.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { log: 'webdriver.log' })
    const driver = new WebDriver(`http://127.0.0.1:${port}`)
    await waitFor(() => driver.ready(), 30_000, 'WebKitWebDriver')
    // The driver waits for the app's automation endpoint, which never opens;
    // with the flag a session opens within seconds (shell.test.js).
    await assert.rejects(driver.newSession({ 'webkitgtk:browserOptions': { binary: exe, args: [] } }, 20_000))
  } finally {
    await session.stop()
  }
})

// The driver is the app's parent, so a small wrapper keeps the exit status.
test('closing the window ends the app with status 0, also while recording', { timeout: 90_000 }, async () => {
  const session = await DesktopSession.start()
  const pulse = path.join(session.root, 'pulse')
  const support = path.join(ROOT, 'tests/support')
  try {
    execFileSync(path.join(support, 'pulse-start.sh'), [pulse], { timeout: 30_000, stdio: 'ignore' })
    const statusFile = path.join(session.root, 'app-status')
    const wrapper = (exe) => {
      const script = path.join(path.dirname(exe), 'run-and-record.sh')
      writeFileSync(script, `#!/bin/sh\n"${exe}" "$@"\necho $? > "${statusFile}"\n`)
      chmodSync(script, 0o755)
      return script
    }
    const { driver } = await driveAppInSession(session, {
      wrapper,
      env: { PULSE_SERVER: `unix:${pulse}/pulse/native` },
    })
    const started = await driver.executeAsync(`
      const done = arguments[0];
      const bridge = window.__KELVORA__;
      let failed = null;
      bridge.event.listen('recording-error', (e) => { failed = e.payload; })
        .then(() => bridge.invoke('start_recording'))
        .then(() => new Promise((r) => setTimeout(r, 800)))
        .then(() => done({ failed }), (e) => done({ failed: String(e) }));`)
    assert.deepEqual(started, { failed: null }, 'the recording is running')
    await driver.execute('setTimeout(() => window.close(), 100);')
    await waitFor(() => existsSync(statusFile), 30_000, 'the app to end')
    assert.equal(readFileSync(statusFile, 'utf8').trim(), '0')
  } finally {
    try {
      execFileSync(path.join(support, 'pulse-stop.sh'), [pulse], { timeout: 20_000, stdio: 'ignore' })
    } catch {
      // the session's cleanup ends whatever is left
    }
    await session.stop()
  }
})
