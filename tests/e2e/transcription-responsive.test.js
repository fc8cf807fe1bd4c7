// ctest-timeout: 720
// ctest-resource-lock: kelvora_port_8787
// The window keeps working while a long passage is transcribed by the
// tiny-shaped model: WebDriver commands that need the app's own process
// answer quickly, the page shows "Yazıya dökülüyor…", events and hand-overs
// get through, and a second command waits for the transcription before it is
// answered. Closing the window during a transcription ends the app with 0.
//
// Signs in against the reference service on the address compiled into the
// pages (http://127.0.0.1:8787 by default), so that port has to be free.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { promisify } from 'node:util'

import {
  ROOT,
  driveAppInSession,
  startListeningSession,
  stopListeningSession,
  testModel,
  waitFor,
  waitForExit,
} from './lib/launcher.js'
import { decodePng, distinctColours } from './lib/png.js'
import { signInLink, startReferenceService } from './lib/reference-service.js'
import { makeSpeech } from './lib/voice-session.js'

const run = promisify(execFile)
const TRANSCRIBING = 'Yazıya dökülüyor…'
const ASKS_TO_CONTINUE = 'Eklemek istediğin başka bir şey var mı?'
// A window-rect query is answered by the app's main loop alone: it must be
// quick while the loop is free. A blocked loop would hold every request for
// the whole transcription, many seconds. Screenshots also wait for the web
// process to draw and encode, which a busy machine slows down.
const QUICK_MS = 200
const NEVER_HELD_MS = 2_000
// About 30 s of espeak-ng speech.
const LONG_PASSAGE = Array(4)
  .fill('Yarın sabah saat onda ekip toplantısı var, raporları akşamdan önce hazırlayıp herkese gönderelim.')
  .join(' ')

let work
let server
let pulseDir
let session
let app
let statusFile
let transcriptionMs = 0

// Progress on standard error, for a run that has to be read after a timeout.
const note = (text) => process.stderr.write(`[${new Date().toISOString()}] ${text}\n`)

async function until(what, script, args = [], timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await app.driver.execute(script, args).catch(() => null)
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)
    await sleep(50)
  }
}

const shows = (text) => app.driver.execute('return document.body.innerText.includes(arguments[0])', [text])

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * p))]

async function timed(fn) {
  const start = performance.now()
  const value = await fn()
  return { ms: performance.now() - start, value }
}

// The driver starts the app through this, so the exit status is kept.
function recordingExitStatus(exe) {
  const script = path.join(path.dirname(exe), 'run-and-record.sh')
  writeFileSync(script, `#!/bin/sh\n"${exe}" "$@"\necho $? > "${statusFile}"\n`)
  chmodSync(script, 0o755)
  return script
}

function startCopy(args) {
  return session.spawn(app.exe, args, { log: `copy-${Date.now()}.log` })
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kelvora-responsive-'))
  server = await startReferenceService(work)
  pulseDir = path.join(work, 'pulse')
  session = await startListeningSession(pulseDir)
  statusFile = path.join(session.root, 'app-status')
  app = await driveAppInSession(session, { model: testModel('tiny'), wrapper: recordingExitStatus })
  const link = await signInLink({ email: 'responsive@kelvora.test', name: 'Deneme', plan: 'pro', calendar: '1' })
  assert.equal((await waitForExit(startCopy([link]), 30_000)).code, 0)
  // A link the app did not ask for: taken once the user agrees.
  const agree = await until(
    'the sign-in question',
    'return [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "Giriş yap")',
  )
  await app.driver.click(Object.values(agree)[0])
  await until('the microphone button', 'return document.querySelector(".mic-button") !== null')
})

after(async () => {
  await app?.driver.deleteSession().catch(() => {})
  await stopListeningSession(session, pulseDir)
  await server?.stop()
  if (work && process.env.KELVORA_KEEP_TEST_DIRS !== '1') rmSync(work, { recursive: true, force: true })
})

test(
  'while a long passage is transcribed the window answers, shows the state and passes events on',
  { timeout: 560_000 },
  async (t) => {
    // The same requests on the idle app first, for comparison on this machine.
    const idleShots = []
    for (let i = 0; i < 5; i++) idleShots.push((await timed(() => app.driver.screenshot())).ms)
    // Made before the microphone opens: on a busy machine making it takes longer
    // than the two seconds of silence that end a recording.
    const wav = path.join(work, 'speech.wav')
    await makeSpeech(wav, LONG_PASSAGE, 120_000)
    const spokenSeconds = (statSync(wav).size - 44) / (48000 * 2 * 2)
    await app.driver.click(await app.driver.findElement('.mic-button'))
    await until('the listening state', 'return document.body.innerText.includes("Dinliyorum…")')
    await run(path.join(ROOT, 'tests/support/pulse-play.sh'), [pulseDir, wav], { timeout: 150_000 })
    note(`spoke ${spokenSeconds.toFixed(1)} s`)
    assert.ok(spokenSeconds >= 25, `only ${spokenSeconds.toFixed(1)} s of speech`)

    await until(`"${TRANSCRIBING}"`, 'return document.body.innerText.includes(arguments[0])', [TRANSCRIBING], 30_000)
    const started = performance.now()
    note('transcribing')

    // On screen: the state's own line, captured as drawn.
    const line = await app.driver.findElement('.transcribing')
    const picture = decodePng(Buffer.from(await app.driver.elementScreenshot(line), 'base64'))
    assert.ok(distinctColours(picture) > 4, 'the line is drawn, not an empty area')

    // A second command and a hand-over with its event, both sent now.
    await app.driver.execute(
      `
    const bridge = window.__KELVORA__;
    window.__during = { reply: null, links: [] };
    bridge.event.listen('deep-link-received', (e) => window.__during.links.push({
      link: e.payload, transcribing: document.body.innerText.includes(arguments[0]) }));
    // Kept once the view has left the transcribing state: the passage is
    // written to disk before it is shown, and that write may be answered
    // after this reply. lagMs says how long the view took to leave it.
    const settled = (reply) => {
      const at = performance.now();
      const kept = () => {
        if (document.body.innerText.includes(arguments[0])) return setTimeout(kept, 10);
        window.__during.reply = { ...reply, lagMs: performance.now() - at };
      };
      setTimeout(kept, 0);
    };
    bridge.invoke('stop_recording_manually').then((value) => settled({ value }), (error) => settled({ error: String(error) }));`,
      [TRANSCRIBING],
    )
    const copyEnded = timed(() => waitForExit(startCopy(['kelvora://marker/during']), 30_000))

    const rects = []
    const shots = []
    let stillTranscribing = true
    while (stillTranscribing) {
      rects.push((await timed(() => app.driver.windowRect())).ms)
      shots.push((await timed(() => app.driver.screenshot())).ms)
      const during = await app.driver.execute('return window.__during')
      stillTranscribing = await shows(TRANSCRIBING)
      note(`probe ${rects.length}: rect ${rects.at(-1).toFixed(0)} ms, screenshot ${shots.at(-1).toFixed(0)} ms`)
      // Paced, so that the probes do not take the processor from the transcription.
      await sleep(250)
      if (stillTranscribing) assert.equal(during.reply, null, 'the second command waits for the transcription')
    }
    transcriptionMs = performance.now() - started
    const copy = await copyEnded
    assert.equal(copy.value.code, 0)
    await until(`"${ASKS_TO_CONTINUE}"`, 'return document.body.innerText.includes(arguments[0])', [ASKS_TO_CONTINUE])

    const during = await app.driver.execute('return window.__during')
    const figures = (list) =>
      `median ${percentile(list, 0.5).toFixed(0)}, p90 ${percentile(list, 0.9).toFixed(0)}, max ${Math.max(...list).toFixed(0)} ms`
    t.diagnostic(
      `${spokenSeconds.toFixed(1)} s of speech transcribed in about ${transcriptionMs.toFixed(0)} ms; ` +
        `${rects.length} probes: window rect ${figures(rects)}; screenshot ${figures(shots)} ` +
        `(idle app: ${figures(idleShots)}); a later copy handed over in ${copy.ms.toFixed(0)} ms`,
    )
    assert.ok(rects.length >= 3, `only ${rects.length} probes fitted into the transcription`)
    assert.ok(percentile(rects, 0.9) < QUICK_MS, `window rect: ${figures(rects)}`)
    for (const [name, list] of [
      ['window rect', rects],
      ['screenshot', shots],
    ]) {
      assert.ok(Math.max(...list) < NEVER_HELD_MS, `${name}: ${list.map((ms) => ms.toFixed(0))}`)
    }
    // Answered with the transcription's end, not at its start: a reply that
    // came while the core transcribed would have waited for the view most of
    // the transcription's time.
    assert.equal(during.reply.value, null)
    assert.ok(
      during.reply.lagMs < transcriptionMs / 2,
      `answered ${during.reply.lagMs.toFixed(0)} ms before the view left the transcription of ${transcriptionMs.toFixed(0)} ms`,
    )
    assert.deepEqual(
      during.links,
      [{ link: 'kelvora://marker/during', transcribing: true }],
      'the event arrived meanwhile',
    )
  },
)

test(
  'closing the window during a transcription ends the app with status 0 at once',
  { timeout: 120_000 },
  async (t) => {
    assert.ok(transcriptionMs > 0, 'the first test measured a transcription')
    // The same samples again, then the window goes while they are transcribed.
    const before = performance.now()
    await app.driver.execute(`
    window.__KELVORA__.invoke('transcribe_recording').catch(() => {});
    setTimeout(() => window.close(), 300);`)
    await waitFor(
      () => existsSync(statusFile) && readFileSync(statusFile, 'utf8').trim() !== '',
      60_000,
      'the app to end',
    )
    const endedMs = performance.now() - before
    t.diagnostic(
      `ended ${endedMs.toFixed(0)} ms after the call; the transcription took about ${transcriptionMs.toFixed(0)} ms`,
    )
    assert.equal(readFileSync(statusFile, 'utf8').trim(), '0')
    assert.ok(endedMs < 300 + transcriptionMs / 2, 'the app did not wait for the transcription to end')
  },
)
