// Live words benchmark: the real app with the real whisper tiny model, under
// Xvfb and driven through WebKitWebDriver, hearing a long Turkish sentence
// from the virtual microphone. Two copies of the app run side by side, one
// with live words and one without (KELVORA_LIVE_WORDS=0), each in a desktop
// session of its own, and the runs take turns between them. Prints, over RUNS
// runs of each (min / median / max):
//
// - end of speech (the played audio falls quiet) to the final text on the
//   page, and its transcription part (invoke to reply), on and off, with the
//   ratio of the medians: live words may cost processor time while the user
//   speaks, but not more than 5 % on this;
// - processor time of the app's UI process (where the core runs) during a
//   recording (start to recording-silence) and for the whole passage, on and off;
// - the delay from a spoken word to its first appearance on the page: for
//   each word of the sentence the final text also has, from the moment the
//   word ends in the audio (espeak-ng's speech of the sentence up to that
//   word, measured) to the first live words that hold it; and the number of
//   live-word updates per recording.
//
//   live_words_bench [RUNS]    (default 10 of each; the build writes a wrapper
//                               that sets KELVORA_APP, KELVORA_ROOT and
//                               KELVORA_TEST_MODEL_DIR; KELVORA_REAL_MODEL
//                               names the real ggml-tiny.bin)
//
// For the figures on two cores, run it under `taskset -c 0,1`. Needs
// espeak-ng, sox, PulseAudio, Xvfb and WebKitWebDriver.
import { execFile } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { promisify } from 'node:util'

import { DesktopSession, ROOT, driveAppInSession, waitFor } from '../../tests/e2e/lib/launcher.js'
import { fmt, spread } from './lib/figures.mjs'
import { uiProcess } from './lib/ui-process.mjs'
import { voiceSpan } from './lib/voice-span.mjs'

const run = promisify(execFile)
const RUNS = Math.max(1, Number(process.argv[2] ?? 10))
const MODEL = process.env.KELVORA_REAL_MODEL
const LEAD_SECONDS = '0.3'
const SPOKEN =
  'Yarın sabah saat dokuzda ekip toplantısı var, sonra raporu bitirip müdüre göndermem ve akşam annemi aramam lazım.'
const TICKS_PER_SECOND = 100 // USER_HZ on Linux

// ---- figures -------------------------------------------------------------------

function printSpread(label, values, unit) {
  if (values.length === 0) return console.log(`  ${label.padEnd(44)} (none)`)
  const s = spread(values)
  console.log(`  ${label.padEnd(44)} ${fmt(s.min)} / ${fmt(s.median)} / ${fmt(s.max)} ${unit}`)
  return s
}

// ---- audio ------------------------------------------------------------------------

const wordsOf = (text) =>
  text
    .toLocaleLowerCase('tr')
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== '')

// When each word of SPOKEN ends in its speech: the voiced end of the speech
// of the sentence up to and including that word (espeak-ng speaks a prefix as
// it speaks the start of the whole).
async function wordEnds(work) {
  const words = SPOKEN.split(' ')
  const ends = []
  for (let k = 1; k <= words.length; k += 1) {
    const wav = path.join(work, `prefix-${k}.wav`)
    await run(path.join(ROOT, 'tests/support/speech-wav.sh'), [wav, LEAD_SECONDS, words.slice(0, k).join(' ')], {
      timeout: 60_000,
    })
    ends.push({ word: wordsOf(words[k - 1])[0], endMs: voiceSpan(wav).voiceEnd })
  }
  return ends
}

// ---- the app's processor time ----------------------------------------------------

// utime + stime of every thread of the process, in ms.
function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(')').at(-1).trim().split(' ')
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND
}

// ---- one passage through the page bridge -----------------------------------------

// Arms the page as the capture page does: live words kept as they come, and on
// recording-silence the transcription, shown. Times are epoch milliseconds.
const ARM = `
  const done = arguments[0];
  const now = () => performance.timeOrigin + performance.now();
  const marks = (window.__benchMarks = { partials: [] });
  let box = document.getElementById('bench-text');
  if (!box) {
    box = document.createElement('p');
    box.id = 'bench-text';
    document.body.appendChild(box);
  }
  box.textContent = '';
  const bridge = window.__KELVORA__;
  const unlisten = [];
  bridge.event.listen('recording-partial', (event) => {
    if (marks.silence) marks.late = true;
    box.textContent = String(event.payload);
    const at = now();
    requestAnimationFrame(() => marks.partials.push({ at, shown: now(), text: String(event.payload) }));
  }).then((u) => {
    unlisten.push(u);
    return bridge.event.listen('recording-silence', async () => {
      if (marks.silence) return;
      marks.silence = now();
      try {
        const text = await bridge.invoke('transcribe_recording');
        marks.reply = now();
        box.textContent = String(text).trim();
        requestAnimationFrame(() => requestAnimationFrame(() => {
          marks.shown = now();
          marks.text = box.textContent;
        }));
      } catch (error) {
        marks.error = String(error);
      }
    });
  }).then((u) => {
    unlisten.push(u);
    marks.unlisten = () => unlisten.forEach((f) => f());
    marks.started = now();
    return bridge.invoke('start_recording');
  }).then(() => done(null), (error) => done(String(error)));
`

async function passage(app, wav, speech, pulseDir) {
  const pid = uiProcess(app.exe)
  const cpuBefore = cpuMs(pid)
  const armed = await app.driver.executeAsync(ARM)
  if (armed !== null) throw new Error(`start_recording failed: ${armed}`)
  await run(path.join(ROOT, 'tests/support/pulse-wait-recorder.sh'), [pulseDir], { timeout: 30_000 })
  const playStart = Date.now()
  await run(path.join(ROOT, 'tests/support/pulse-play.sh'), [pulseDir, wav], { timeout: 90_000 })
  const playEnd = Date.now()
  let cpuAtSilence = null
  await waitFor(
    async () => {
      const m = await app.driver.execute('const m = window.__benchMarks; return { silence: m.silence };')
      if (m.silence && cpuAtSilence === null) cpuAtSilence = cpuMs(pid)
      return m.silence
    },
    120_000,
    'recording-silence',
  )
  const marks = await waitFor(
    () => app.driver.execute('const m = window.__benchMarks; return m && (m.shown || m.error) ? m : null;'),
    120_000,
    'the text on the page',
  )
  await sleep(300)
  const cpuAfter = cpuMs(pid)
  const late = await app.driver.execute('const m = window.__benchMarks; m.unlisten?.(); return m.late === true;')
  if (marks.error) throw new Error(`transcribe_recording failed: ${marks.error}`)
  // The played audio falls quiet where its voice ends; playback itself ends
  // with the file, a little after the speech's quiet tail.
  const quietAt = playEnd - (speech.length - speech.voiceEnd)
  return {
    text: marks.text,
    toText: marks.shown - quietAt,
    transcription: marks.reply - marks.silence,
    cpuRecording: cpuAtSilence - cpuBefore,
    cpuPassage: cpuAfter - cpuBefore,
    partials: marks.partials.map((p) => ({ ...p, fromPlay: p.shown - playStart })),
    late,
    playStart,
  }
}

// ---- main ----------------------------------------------------------------------------

async function startApp(pulseDir, liveWords) {
  const session = await DesktopSession.start({
    env: { PULSE_SERVER: `unix:${pulseDir}/pulse/native`, KELVORA_LIVE_WORDS: liveWords ? '1' : '0' },
  })
  const app = await driveAppInSession(session, { model: MODEL, timeoutMs: 120_000 })
  return { session, ...app, exe: path.resolve(app.exe) }
}

async function main() {
  if (!MODEL || !existsSync(MODEL)) throw new Error('KELVORA_REAL_MODEL is not set or missing')
  const work = mkdtempSync(path.join(tmpdir(), 'kelvora-live-words-bench-'))
  const pulseDir = path.join(work, 'pulse')
  const apps = []
  try {
    const wav = path.join(work, 'speech.wav')
    await run(path.join(ROOT, 'tests/support/speech-wav.sh'), [wav, LEAD_SECONDS, SPOKEN], { timeout: 60_000 })
    const speech = voiceSpan(wav)
    const ends = await wordEnds(work)
    await run(path.join(ROOT, 'tests/support/pulse-start.sh'), [pulseDir], { timeout: 30_000 })
    apps.push(await startApp(pulseDir, true), await startApp(pulseDir, false))
    await sleep(3000) // idle after start-up

    const results = { on: [], off: [] }
    for (let i = 0; i < 2 * RUNS; i += 1) {
      const which = i % 2 === 0 ? 'on' : 'off'
      const r = await passage(apps[which === 'on' ? 0 : 1], wav, speech, pulseDir)
      results[which].push(r)
      console.error(
        `run ${i + 1} (${which}): text at +${r.toText.toFixed(0)} ms, ${r.partials.length} live-word updates` +
          `${r.late ? ' (one after recording-silence!)' : ''}: "${r.text}"`,
      )
      await sleep(1000)
    }

    // Word delays: each spoken word the final text also has, to the first
    // live words holding it (from the start of playback, less the word's end).
    const delays = []
    let found = 0
    let possible = 0
    for (const r of results.on) {
      const finalWords = new Set(wordsOf(r.text))
      for (const { word, endMs } of ends) {
        if (!finalWords.has(word)) continue
        possible += 1
        const first = r.partials.find((p) => wordsOf(p.text).includes(word))
        if (!first) continue
        found += 1
        delays.push(first.fromPlay - endMs)
      }
    }

    console.log(`live words, real whisper tiny model (${path.basename(MODEL)}), ${RUNS} runs each, taking turns,`)
    console.log(`on ${await run('nproc').then(({ stdout }) => stdout.trim())} processors; min / median / max`)
    console.log(`spoken (${(speech.voiceEnd / 1000).toFixed(1)} s): "${SPOKEN}"`)
    console.log(`last final text, on:  "${results.on.at(-1).text}"`)
    console.log(`last final text, off: "${results.off.at(-1).text}"`)
    console.log('end of speech to the final text on the page:')
    const on = printSpread(
      'live words on',
      results.on.map((r) => r.toText),
      'ms',
    )
    const off = printSpread(
      'live words off',
      results.off.map((r) => r.toText),
      'ms',
    )
    console.log(
      `  on / off, medians                            ${(on.median / off.median).toFixed(3)}` +
        `  (target <= 1.05: ${on.median / off.median <= 1.05 ? 'met' : 'missed'})`,
    )
    // One figure each way, on then off.
    const onAndOff = (label, pick) => {
      for (const which of ['on', 'off']) printSpread(`${label}, ${which}`, results[which].map(pick), 'ms')
    }
    onAndOff('transcription (invoke to reply)', (r) => r.transcription)
    console.log('processor time of the UI process (the core):')
    onAndOff('recording (start to silence)', (r) => r.cpuRecording)
    onAndOff('whole passage', (r) => r.cpuPassage)
    console.log('live words:')
    printSpread(
      'updates per recording',
      results.on.map((r) => r.partials.length),
      '',
    )
    printSpread(
      'first update after playback starts',
      results.on.map((r) => r.partials[0]?.fromPlay ?? NaN),
      'ms',
    )
    printSpread('a word spoken to its first appearance', delays, 'ms')
    console.log(`  words of the final text seen live             ${found} of ${possible}`)
    const late = results.on.filter((r) => r.late).length + results.off.filter((r) => r.late).length
    console.log(`  live words after recording-silence            ${late} runs`)
    if (late > 0) process.exitCode = 1
  } finally {
    for (const app of apps) {
      await app.driver.deleteSession().catch(() => {})
      await app.session.stop()
    }
    await run(path.join(ROOT, 'tests/support/pulse-stop.sh'), [pulseDir], { timeout: 30_000 }).catch(() => {})
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((error) => {
  console.error(error)
  process.exitCode = 1
})
