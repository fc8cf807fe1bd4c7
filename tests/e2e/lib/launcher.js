// Starts the real app for a test: a private copy of the executable and its
// libraries with its own models/ (the app finds its model beside its own path, so no symlinks),
// inside a throwaway desktop session, optionally driven by WebKitWebDriver.
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync, readdirSync } from 'node:fs'
import { execFile } from 'node:child_process'
import { createServer } from 'node:net'
import path from 'node:path'
import { promisify } from 'node:util'

import { DesktopSession, waitFor, waitForExit } from '../../support/desktop-session.mjs'
import { WebDriver } from './webdriver.js'

export { DesktopSession, waitFor, waitForExit }

export const APP = process.env.KELVORA_APP
export const TEST_MODEL_DIR = process.env.KELVORA_TEST_MODEL_DIR
export const SERVER = process.env.KELVORA_SERVER
export const ROOT = process.env.KELVORA_ROOT
export const REAL_MODEL = process.env.KELVORA_REAL_MODEL

// The generated test models: 'mini' is fast, 'tiny' is shaped like ggml-tiny.
export function testModel(name = 'mini') {
  if (!TEST_MODEL_DIR) throw new Error('KELVORA_TEST_MODEL_DIR is not set')
  return path.join(TEST_MODEL_DIR, `ggml-${name}-test.bin`)
}

// The real whisper tiny model (the checked ggml-tiny.bin that the test
// command fetches or makes, scripts/real-model.sh), for the tests that check
// recognised words; those carry the label real_model.
export function realModel() {
  if (!REAL_MODEL || !existsSync(REAL_MODEL)) {
    throw new Error(
      `the real speech model is missing (${REAL_MODEL ?? 'KELVORA_REAL_MODEL is not set'}); scripts/real-model.sh fetches it`,
    )
  }
  return REAL_MODEL
}

// A model file whose header is intact but whose tensors are cut off.
export function writeDamagedModel(file, from = testModel('mini')) {
  const bytes = readFileSync(from)
  writeFileSync(file, bytes.subarray(0, Math.min(bytes.length, 4096)))
  return file
}

// Copies the app into `dir` with `model` (a file path, null for none, or a
// function that makes whatever should be there from the path) as
// models/ggml-tiny.bin. Returns the copied executable's path.
export function installApp(dir, { model = testModel('mini'), app = APP } = {}) {
  if (!app) throw new Error('KELVORA_APP is not set')
  mkdirSync(path.join(dir, 'models'), { recursive: true })
  const exe = path.join(dir, path.basename(app))
  copyFileSync(app, exe)
  // whisper.cpp's libraries and CPU kernel modules, found beside the executable.
  for (const name of readdirSync(path.dirname(app))) {
    if (/^lib.*\.so(\.|$)/.test(name)) copyFileSync(path.join(path.dirname(app), name), path.join(dir, name))
  }
  // The fatal stop's message window.
  const helper = path.join(path.dirname(app), 'kelvora-fatal-message')
  if (existsSync(helper)) copyFileSync(helper, path.join(dir, 'kelvora-fatal-message'))
  const icons = path.join(path.dirname(app), 'icons')
  if (existsSync(icons)) cpSync(icons, path.join(dir, 'icons'), { recursive: true })
  const target = path.join(dir, 'models', 'ggml-tiny.bin')
  if (typeof model === 'function') model(target)
  else if (model) copyFileSync(model, target)
  return exe
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// Runs the app without a driver until it exits. Resolves with its exit code,
// signal, standard error text and `dialog`: the message window of a fatal
// stop (shown because standard error is a file here), as read over the
// accessibility bus before it was closed with its button ({title, texts,
// buttons}), or null when none appeared.
// With `terminal`, the app's standard streams are a terminal (util-linux's
// script(1) gives it one; `stderr` is then what the terminal showed) and no
// window is read or closed: one would keep the app from exiting.
export async function runAppToExit({
  model = testModel('mini'),
  args = [],
  timeoutMs = 60_000,
  env = {},
  terminal = false,
} = {}) {
  const session = await DesktopSession.start()
  try {
    const exe = installApp(path.join(session.root, 'app'), { model })
    const [command, argv] = terminal
      ? ['script', ['-qefc', [exe, ...args].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' '), '/dev/null']]
      : [exe, args]
    // The session turns the accessibility bridge off; this app needs it.
    const child = session.spawn(command, argv, {
      log: { stdout: 'app-stdout.log', stderr: terminal ? 'app-stdout.log' : 'app-stderr.log' },
      env: { NO_AT_BRIDGE: undefined, ...env },
    })
    const reader = terminal ? null : readFatalDialog(session, 'kelvora-desktop', timeoutMs)
    const { code, signal } = await waitForExit(child, timeoutMs)
    const stderr = readFileSync(session.logPath(terminal ? 'app-stdout.log' : 'app-stderr.log'), 'utf8')
    return { code, signal, stderr, dialog: reader ? await reader.result() : null }
  } finally {
    await session.stop()
  }
}

// Watches the session's accessibility bus for a message window of the
// program `name`; reads and closes it (tests/support/read-dialog.py).
// result() resolves with what it read, or null when nothing showed by the
// time the program ended.
export function readFatalDialog(session, name, timeoutMs) {
  const log = { stdout: `dialog-${name}.json`, stderr: `dialog-${name}.err` }
  const reader = session.spawn(path.join(ROOT, 'tests/support/read-dialog.py'), [name, String(timeoutMs / 1000)], {
    log,
  })
  return {
    async result() {
      await waitForExit(reader, 5_000).catch(() => session.stopProcess(reader))
      const text = readFileSync(session.logPath(log.stdout), 'utf8').trim()
      return text ? JSON.parse(text) : null
    },
  }
}

// Starts the app under WebKitWebDriver inside a desktop session the test has
// already prepared (e.g. with a keyring running), with extra arguments for the
// app and extra environment for the driver and the app it starts. Resolves
// with {driver, exe} once the index page and its bridge are there.
export async function driveAppInSession(
  session,
  { model = testModel('mini'), args = [], env = {}, timeoutMs = 60_000, dir = 'app', wrapper } = {},
) {
  const exe = installApp(path.join(session.root, dir), { model })
  // The driver starts `wrapper(exe)` instead when given, e.g. to record the exit status.
  const binary = wrapper ? wrapper(exe) : exe
  const port = await freePort()
  session.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    log: { stdout: `webdriver-${port}.out`, stderr: `webdriver-${port}.err` },
    env,
  })
  const driver = new WebDriver(`http://127.0.0.1:${port}`)
  await waitFor(() => driver.ready(), timeoutMs, 'WebKitWebDriver')
  await driver.newSession({ 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } }, timeoutMs)
  await driver.setTimeouts({ script: timeoutMs, pageLoad: timeoutMs })
  await waitFor(
    () => driver.execute('return document.readyState === "complete" && !!window.__KELVORA__;').catch(() => false),
    timeoutMs,
    'the index page',
  )
  return { driver, exe }
}

// A desktop session of its own with the app driven in it; stop() ends both.
export async function launchDrivenApp({ model = testModel('mini'), timeoutMs = 60_000, env = {} } = {}) {
  const session = await DesktopSession.start({ env })
  try {
    const { driver, exe } = await driveAppInSession(session, { model, timeoutMs })
    const stop = async () => {
      try {
        await driver.deleteSession()
      } catch {
        // the app may already be gone
      }
      await session.stop()
    }
    return { session, driver, exe, stop }
  } catch (error) {
    await session.stop({ keep: true })
    error.message += ` (logs in ${session.root}: ${readdirSafe(session.root)})`
    throw error
  }
}

function readdirSafe(dir) {
  try {
    return readdirSync(dir).join(', ')
  } catch {
    return 'none'
  }
}

// A desktop session in which the app can record and keep tokens: its audio
// server is a private PulseAudio with the virtual microphone (runtime folder
// `pulseDir`), its Secret Service an unlocked keyring; `env` is added to its
// environment. Stop it with stopListeningSession.
export async function startListeningSession(pulseDir, env = {}) {
  const run = promisify(execFile)
  await run(path.join(ROOT, 'tests/support/pulse-start.sh'), [pulseDir], { timeout: 30_000 })
  let session
  try {
    session = await DesktopSession.start({ env: { PULSE_SERVER: `unix:${pulseDir}/pulse/native`, ...env } })
    const keyring = session.spawn('sh', ['-c', 'printf test | gnome-keyring-daemon --unlock --components=secrets'], {
      log: 'keyring.log',
    })
    const { code } = await waitForExit(keyring, 30_000)
    if (code !== 0) throw new Error(`gnome-keyring-daemon ended with ${code}`)
  } catch (error) {
    await stopListeningSession(session, pulseDir)
    throw error
  }
  return session
}

export async function stopListeningSession(session, pulseDir) {
  await session?.stop()
  if (!pulseDir) return
  await promisify(execFile)(path.join(ROOT, 'tests/support/pulse-stop.sh'), [pulseDir], { timeout: 30_000 }).catch(
    () => {},
  )
}
