// A throwaway desktop session for one test: its own Xvfb display, its own
// D-Bus session bus (from dbus-run-session), and a fresh HOME and
// XDG_RUNTIME_DIR. Every process started in it runs in its own process group
// and is killed when the session stops (or when the test process exits).
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, openSync, closeSync, readFileSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

const live = new Set()
process.on('exit', () => {
  for (const child of live) killGroup(child, 'SIGKILL')
})

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal)
  } catch {
    // already gone
  }
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null
}

async function stopChild(child, graceMs = 3_000) {
  if (!exited(child)) {
    killGroup(child, 'SIGTERM')
    const deadline = Date.now() + graceMs
    while (!exited(child) && Date.now() < deadline) await sleep(50)
    if (!exited(child)) killGroup(child, 'SIGKILL')
    while (!exited(child)) await sleep(20)
  }
  // Leftovers of the group (e.g. web processes) go too.
  killGroup(child, 'SIGKILL')
  live.delete(child)
}

// Resolves with {code, signal} when `child` ends, or rejects after timeoutMs.
export function waitForExit(child, timeoutMs) {
  return new Promise((resolve, reject) => {
    if (exited(child)) return resolve({ code: child.exitCode, signal: child.signalCode })
    const timer = setTimeout(
      () => reject(new Error(`process ${child.pid} still running after ${timeoutMs} ms`)),
      timeoutMs,
    )
    child.once('exit', (code, signal) => {
      clearTimeout(timer)
      resolve({ code, signal })
    })
  })
}

// Polls `predicate` (which may be async) until it gives a truthy value.
export async function waitFor(predicate, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await predicate()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)
    await sleep(50)
  }
}

export class DesktopSession {
  // Use DesktopSession.start().
  constructor(root) {
    this.root = root
    this.children = []
    this.env = null
  }

  static async start({ timeoutMs = 20_000, screen = '1280x800x24', env = {} } = {}) {
    const session = new DesktopSession(mkdtempSync(path.join(tmpdir(), 'kelvora-session-')))
    try {
      await session.#boot(timeoutMs, screen, env)
    } catch (error) {
      await session.stop()
      throw error
    }
    return session
  }

  async #boot(timeoutMs, screen, extraEnv) {
    const home = path.join(this.root, 'home')
    const runtime = path.join(this.root, 'run')
    mkdirSync(home, { recursive: true })
    mkdirSync(runtime, { recursive: true, mode: 0o700 })

    // Xvfb picks a free display and writes its number to fd 3. -noreset: by
    // default an X server resets when its last client leaves, and a client
    // that connects during the reset is dropped; the accessibility bus's
    // launcher connects and leaves just as the app starts, so without it the
    // app sometimes finds no display.
    const xvfbLog = this.logFd('xvfb.log')
    const xvfb = this.#spawnRaw('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', xvfbLog, xvfbLog, 'pipe'],
    })
    const display = await new Promise((resolve, reject) => {
      let text = ''
      const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), timeoutMs)
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk
        if (text.includes('\n')) {
          clearTimeout(timer)
          resolve(`:${text.trim()}`)
        }
      })
      xvfb.once('exit', () => reject(new Error('Xvfb ended early; see ' + path.join(this.root, 'xvfb.log'))))
    })

    const base = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      DISPLAY: display,
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      LIBGL_ALWAYS_SOFTWARE: '1',
      ...extraEnv,
    }

    // One session bus for everything in this desktop session, owned by
    // dbus-run-session (which ends the bus when its child is killed).
    const addressFile = path.join(this.root, 'bus-address')
    this.spawnWithEnv(
      'dbus-run-session',
      ['--', 'sh', '-c', 'printf "%s" "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec sleep 100000', addressFile],
      base,
      'dbus.log',
    )
    const address = await waitFor(
      () => existsSync(addressFile) && readFileSync(addressFile, 'utf8'),
      timeoutMs,
      'the D-Bus session bus',
    )
    this.env = { ...base, DBUS_SESSION_BUS_ADDRESS: address }
  }

  logPath(name) {
    return path.join(this.root, name)
  }

  // Output goes to files, never pipes: a full pipe would block the process.
  logFd(name) {
    return openSync(this.logPath(name), 'a')
  }

  #spawnRaw(command, args, options) {
    let child
    try {
      child = spawn(command, args, { detached: true, ...options })
      this.children.push(child)
      live.add(child)
      child.on('error', () => {})
    } finally {
      for (const fd of new Set(options.stdio || [])) if (typeof fd === 'number') closeSync(fd)
    }
    return child
  }

  spawnWithEnv(command, args, env, logName) {
    const fd = this.logFd(logName)
    return this.#spawnRaw(command, args, { env, stdio: ['ignore', fd, fd] })
  }

  // Starts a process inside the session; stdout and stderr go to `logName`
  // (or to separate files given as {stdout, stderr}).
  spawn(command, args = [], { log = `${path.basename(command)}.log`, env = {} } = {}) {
    const out = this.logFd(typeof log === 'string' ? log : log.stdout)
    const err = typeof log === 'string' ? out : this.logFd(log.stderr)
    return this.#spawnRaw(command, args, { env: { ...this.env, ...env }, stdio: ['ignore', out, err] })
  }

  async stopProcess(child) {
    await stopChild(child)
  }

  async stop({ keep = process.env.KELVORA_KEEP_TEST_DIRS === '1' } = {}) {
    for (const child of [...this.children].reverse()) await stopChild(child)
    this.children = []
    if (!keep) rmSync(this.root, { recursive: true, force: true })
  }
}
