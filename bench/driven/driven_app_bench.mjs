// Driven-app benchmark: the real app under Xvfb, driven through WebKitWebDriver,
// hearing Turkish speech from a virtual microphone (as the end-to-end tests
// do). Each run records one spoken passage through the page bridge, the way
// the note page does: start_recording, wait for recording-silence, then
// transcribe_recording and show the text. Prints, over RUNS runs
// (min / median / max):
//
// - end of speech to text on screen, split into the silence wait (what is
//   left of the 2,000 ms silence rule after playback ends: 2,000 ms less the
//   quiet tail of the played audio), the poll overshoot beyond 2,000 ms of
//   quiet, transcription (invoke to reply, as the page sees it) and delivery
//   (reply to the animation frame that draws the text, and to the frame after
//   it, by which the drawn frame is on screen; the target is held to the later);
// - resident memory of each process (UI, web, network): idle before the run,
//   peak during the transcription, and one second after the text is shown,
//   against a budget of whisper-cli at the app's own settings on the same
//   speech plus a bare WebKitGTK window, idle.
//
//   driven_app_bench [RUNS]    (default 5; the build writes a wrapper that sets
//                               KELVORA_APP, KELVORA_TEST_MODEL_DIR, KELVORA_ROOT,
//                               KELVORA_BARE_WINDOW and KELVORA_WHISPER_CLI)
//
// The app is started with the model KELVORA_BENCH_MODEL names (the real
// ggml-tiny.bin for the published figures), else the tiny-shaped test model.
// Needs espeak-ng, sox,
// PulseAudio, Xvfb, WebKitWebDriver and GNU time.
import { execFile } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { promisify } from 'node:util'

import { DesktopSession, ROOT, driveAppInSession, testModel, waitFor } from '../../tests/e2e/lib/launcher.js'
import { fmt, spread } from './lib/figures.mjs'
import { uiProcess } from './lib/ui-process.mjs'
import { voiceSpan } from './lib/voice-span.mjs'

const run = promisify(execFile)
const RUNS = Math.max(1, Number(process.argv[2] ?? 5))
const MODEL = process.env.KELVORA_BENCH_MODEL || testModel('tiny')
const MODEL_LABEL = process.env.KELVORA_BENCH_MODEL
  ? `model ${path.basename(MODEL)} (${MODEL})`
  : 'tiny-shaped generated test model (recognises no speech)'
const SILENCE_MS = 2000
const SPOKEN = 'Yarın saat onda ekip toplantısı var.'
const LEAD_SECONDS = '0.2'
const BARE_WINDOW = process.env.KELVORA_BARE_WINDOW
const WHISPER_CLI = process.env.KELVORA_WHISPER_CLI

// ---- figures -----------------------------------------------------------------

function printSpread(label, values, unit, target) {
  const s = spread(values)
  let line = `  ${label.padEnd(38)} ${fmt(s.min)} / ${fmt(s.median)} / ${fmt(s.max)} ${unit}`
  if (target !== undefined)
    line += `  (target <= ${target} ${unit} at the median: ${s.median <= target ? 'met' : 'missed'})`
  console.log(line)
}

// ---- processes and their memory -----------------------------------------------

function readStatus(pid) {
  try {
    const fields = {}
    for (const line of readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
      const [key, value] = line.split(':')
      if (value !== undefined) fields[key] = value.trim()
    }
    return fields
  } catch {
    return null // gone
  }
}

const kib = (text) => Number.parseInt(text ?? '0', 10)

// A window's processes by role: the UI process (the executable itself) and
// the WebKit helpers it started (web, network).
function processesOf(ui) {
  const parents = new Map()
  for (const name of readdirSync('/proc')) {
    if (/^\d+$/.test(name)) parents.set(name, readStatus(name)?.PPid)
  }
  const found = { ui: ui ? [String(ui)] : [], web: [], network: [] }
  if (!ui) return found
  const descends = (pid) => {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parents.get(p)) if (p === String(ui)) return true
    return false
  }
  for (const pid of parents.keys()) {
    if (pid === String(ui) || !descends(pid)) continue
    let binary = ''
    try {
      binary = path.basename(readlinkSync(`/proc/${pid}/exe`))
    } catch {
      continue
    }
    if (binary.startsWith('WebKitWebProcess')) found.web.push(pid)
    else if (binary.startsWith('WebKitNetworkProcess')) found.network.push(pid)
  }
  return found
}

const ROLES = ['ui', 'web', 'network']

function rssByRole(processes, field = 'VmRSS') {
  const out = {}
  for (const role of ROLES)
    out[role] = processes[role].reduce((sum, pid) => sum + kib(readStatus(pid)?.[field]), 0) / 1024
  return out
}

// Starts each process's high-water mark afresh, so VmHWM then gives the peak
// of what follows.
function resetPeaks(processes) {
  for (const role of ROLES) for (const pid of processes[role]) writeFileSync(`/proc/${pid}/clear_refs`, '5')
}

// ---- the audio ------------------------------------------------------------------

// Milliseconds of quiet at the end of the played audio, judged the way the
// app judges voice.
function quietTailMs(file) {
  const { voiceEnd, length } = voiceSpan(file)
  return length - voiceEnd
}

// ---- one passage through the page bridge --------------------------------------

// Arms the page: on recording-silence it asks for the text and shows it, noting
// when each step happened (epoch milliseconds, the same clock as Date.now here).
const ARM = `
  const done = arguments[0];
  const now = () => performance.timeOrigin + performance.now();
  const marks = (window.__benchMarks = {});
  let box = document.getElementById('bench-text');
  if (!box) {
    box = document.createElement('p');
    box.id = 'bench-text';
    document.body.appendChild(box);
  }
  box.textContent = '';
  const bridge = window.__KELVORA__;
  bridge.event.listen('recording-silence', async () => {
    if (marks.silence) return;
    marks.silence = now();
    try {
      const text = await bridge.invoke('transcribe_recording');
      marks.reply = now();
      box.textContent = String(text).trim();
      requestAnimationFrame(() => { marks.frame = now(); });
      requestAnimationFrame(() => requestAnimationFrame(() => {
        marks.shown = now();
        marks.text = box.textContent;
      }));
    } catch (error) {
      marks.error = String(error);
    }
  }).then((unlisten) => {
    marks.unlisten = unlisten;
    return bridge.invoke('start_recording');
  }).then(() => done(null), (error) => done(String(error)));
`

async function passage(driver, work, pulseDir) {
  const armed = await driver.executeAsync(ARM)
  if (armed !== null) throw new Error(`start_recording failed: ${armed}`)
  // The capture stream opens on the recording worker; give it time to run.
  await sleep(500)
  const wav = path.join(work, 'speech.wav')
  await run(path.join(ROOT, 'tests/support/pulse-say.sh'), [pulseDir, wav, LEAD_SECONDS, SPOKEN], { timeout: 90_000 })
  const playbackEnd = Date.now()
  const quietTail = quietTailMs(wav)
  const marks = await waitFor(
    () => driver.execute('const m = window.__benchMarks; return m && (m.shown || m.error) ? m : null;'),
    120_000,
    'the text on the page',
  )
  await driver.execute('window.__benchMarks.unlisten?.(); return null;')
  if (marks.error) throw new Error(`transcribe_recording failed: ${marks.error}`)
  const quietAtEnd = playbackEnd - quietTail // when the played audio fell quiet
  return {
    text: marks.text,
    toSilence: marks.silence - playbackEnd,
    toText: marks.shown - playbackEnd,
    silenceWait: SILENCE_MS - quietTail,
    overshoot: marks.silence - (quietAtEnd + SILENCE_MS),
    transcription: marks.reply - marks.silence,
    delivery: marks.shown - marks.reply,
    marks,
  }
}

// ---- the budget ------------------------------------------------------------------

// Peak resident memory of whisper-cli at the app's settings on the same speech.
async function whisperCliPeakMib(work, wav) {
  const wav16 = path.join(work, 'speech16.wav')
  await run('sox', [wav, '-r', '16000', '-c', '1', '-b', '16', wav16], { timeout: 60_000 })
  const { stderr } = await run(
    '/usr/bin/time',
    [
      '-f',
      'peak-kib %M',
      WHISPER_CLI,
      '-m',
      MODEL,
      '-f',
      wav16,
      '-l',
      'tr',
      '-bs',
      '1',
      '-bo',
      '1',
      '-nfa',
      '-ng',
      '-np',
    ],
    { timeout: 300_000, maxBuffer: 16 * 1024 * 1024 },
  )
  const match = /peak-kib (\d+)/.exec(stderr)
  if (!match) throw new Error('GNU time printed no peak')
  return Number(match[1]) / 1024
}

// Idle resident memory of a bare WebKitGTK window, by role.
async function bareWindowMib(session) {
  const child = session.spawn(BARE_WINDOW, [], { log: 'bare-window.log' })
  await waitFor(
    () => readFileSync(session.logPath('bare-window.log'), 'utf8').includes('first-paint'),
    60_000,
    'the bare window',
  )
  await sleep(3000)
  const mib = rssByRole(processesOf(child.pid))
  await session.stopProcess(child)
  return mib
}

// ---- main ------------------------------------------------------------------------

async function main() {
  for (const [name, value] of Object.entries({ BARE_WINDOW, WHISPER_CLI })) {
    if (!value || !existsSync(value)) throw new Error(`KELVORA_${name} is not set or missing`)
  }
  const work = mkdtempSync(path.join(tmpdir(), 'kelvora-driven-bench-'))
  const pulseDir = path.join(work, 'pulse')
  let session
  let driver
  try {
    await run(path.join(ROOT, 'tests/support/pulse-start.sh'), [pulseDir], { timeout: 30_000 })
    session = await DesktopSession.start({ env: { PULSE_SERVER: `unix:${pulseDir}/pulse/native` } })
    const bare = await bareWindowMib(session)
    const app = await driveAppInSession(session, { model: MODEL, timeoutMs: 120_000 })
    driver = app.driver
    const exe = path.resolve(app.exe)
    await sleep(3000) // idle after start-up

    const results = []
    const memory = []
    for (let i = 0; i < RUNS; i += 1) {
      const processes = processesOf(uiProcess(exe))
      const idle = rssByRole(processes)
      resetPeaks(processes)
      const r = await passage(driver, work, pulseDir)
      const peak = rssByRole(processes, 'VmHWM')
      await sleep(1000)
      const after = rssByRole(processes)
      results.push(r)
      memory.push({ idle, peak, after })
      const m = r.marks
      console.error(
        `run ${i + 1}: "${r.text}" text at +${r.toText.toFixed(0)} ms; reply to first frame ` +
          `${(m.frame - m.reply).toFixed(0)} ms, to the frame after ${(m.shown - m.reply).toFixed(0)} ms`,
      )
    }
    const cliPeak = await whisperCliPeakMib(work, path.join(work, 'speech.wav'))

    console.log(`driven app, ${MODEL_LABEL}, ${RUNS} runs, min / median / max`)
    console.log(`spoken "${SPOKEN}" -> "${results.at(-1).text}"`)
    console.log('end of playback to:')
    printSpread(
      'recording-silence',
      results.map((r) => r.toSilence),
      'ms',
    )
    printSpread(
      'text on the page',
      results.map((r) => r.toText),
      'ms',
    )
    console.log('split:')
    printSpread(
      'silence wait (2,000 ms less quiet tail)',
      results.map((r) => r.silenceWait),
      'ms',
    )
    printSpread(
      'poll overshoot beyond 2,000 ms',
      results.map((r) => r.overshoot),
      'ms',
      210,
    )
    printSpread(
      'transcription (invoke to reply)',
      results.map((r) => r.transcription),
      'ms',
    )
    printSpread(
      'delivery: reply to the drawing frame',
      results.map((r) => r.marks.frame - r.marks.reply),
      'ms',
    )
    printSpread(
      'delivery: reply to the frame after',
      results.map((r) => r.delivery),
      'ms',
      50,
    )

    console.log('resident memory, MiB (idle before / peak in transcription / 1 s after, medians; bare window idle)')
    for (const role of ROLES) {
      const idle = spread(memory.map((m) => m.idle[role])).median
      const peak = spread(memory.map((m) => m.peak[role])).median
      const after = spread(memory.map((m) => m.after[role])).median
      console.log(`  ${role.padEnd(10)} ${fmt(idle)} / ${fmt(peak)} / ${fmt(after)}   bare ${fmt(bare[role])}`)
    }
    printSpread(
      'UI growth, 1 s after over idle before',
      memory.map((m) => m.after.ui - m.idle.ui),
      'MiB',
      15,
    )
    console.log(
      `  UI from the first idle to the last run  ${fmt(memory[0].idle.ui)} -> ${fmt(memory.at(-1).after.ui)} MiB`,
    )
    const total = (m, k) => ROLES.reduce((sum, role) => sum + m[k][role], 0)
    const peaks = memory.map((m) => total(m, 'peak'))
    const bareTotal = ROLES.reduce((sum, role) => sum + bare[role], 0)
    const budget = cliPeak + bareTotal
    console.log(`  whisper-cli peak at the app's settings ${fmt(cliPeak)} MiB`)
    console.log(`  bare window, idle                      ${fmt(bareTotal)} MiB`)
    const peakMedian = spread(peaks).median
    console.log(
      `  app peak (sum of the processes' peaks)  ${fmt(peakMedian)} MiB median, ${fmt(Math.max(...peaks))} max` +
        `  (budget ${budget.toFixed(1)} MiB = cli + bare: ${Math.max(...peaks) <= budget ? 'met' : 'missed'})`,
    )
  } finally {
    await driver?.deleteSession().catch(() => {})
    await session?.stop()
    await run(path.join(ROOT, 'tests/support/pulse-stop.sh'), [pulseDir], { timeout: 30_000 }).catch(() => {})
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((error) => {
  console.error(error)
  process.exitCode = 1
})
