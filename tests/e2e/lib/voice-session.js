// The app driven through WebKitWebDriver in a listening session (launcher.js):
// for tests that dictate into the virtual microphone.
import { execFile } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'

import { ROOT, driveAppInSession, startListeningSession, stopListeningSession } from './launcher.js'

const run = promisify(execFile)

// Writes `text` as Turkish speech (espeak-ng) to `wav`, after 0.2 s of silence.
export const makeSpeech = (wav, text, timeoutMs = 90_000) =>
  run(path.join(ROOT, 'tests/support/speech-wav.sh'), [wav, '0.2', text], { timeout: timeoutMs })

// Plays `wav` into the virtual microphone under `pulseDir` once a program
// records from it, so the speech is heard rather than lost.
export async function playToRecorder(pulseDir, wav) {
  await run(path.join(ROOT, 'tests/support/pulse-wait-recorder.sh'), [pulseDir], { timeout: 30_000 })
  await run(path.join(ROOT, 'tests/support/pulse-play.sh'), [pulseDir, wav], { timeout: 90_000 })
}

// Starts it all under `work`, with `env` added to the session's environment
// and `prepare(session)` run before the app starts (e.g. to write its
// desktop settings), the app given `model` (the fast test model unless
// told); stop() ends the app, the session and the audio server. The
// `phrases` the test will say are turned into speech first: made only once
// the app listens, on a busy machine the speech could come later than the
// two seconds of silence that end a recording.
export async function startVoiceSession(work, { env = {}, prepare, model, phrases = [] } = {}) {
  const speechFiles = new Map()
  const speech = (text) => {
    if (!speechFiles.has(text)) {
      const wav = path.join(work, `speech-${speechFiles.size}.wav`)
      speechFiles.set(
        text,
        makeSpeech(wav, text).then(() => wav),
      )
    }
    return speechFiles.get(text)
  }
  await Promise.all(phrases.map(speech))
  const pulseDir = path.join(work, 'pulse')
  const session = await startListeningSession(pulseDir, env)
  let app
  const stop = async () => {
    await app?.driver.deleteSession().catch(() => {})
    await stopListeningSession(session, pulseDir)
  }
  try {
    await prepare?.(session)
    app = await driveAppInSession(session, model ? { model } : {})
  } catch (error) {
    await stop()
    throw error
  }
  // Speaks `text` (espeak-ng, Turkish) into the virtual microphone, once the
  // app's recording stream is there to hear it.
  const say = async (text) => playToRecorder(pulseDir, await speech(text))
  // Plays `seconds` of white noise at `volume` (peak, of full scale) into the
  // virtual microphone: room noise for volumes under the voice threshold.
  const noise = async (seconds, volume) => {
    const wav = path.join(work, 'noise.wav')
    await run(
      'sox',
      ['-n', '-r', '48000', '-c', '2', wav, 'synth', String(seconds), 'whitenoise', 'vol', String(volume)],
      {
        timeout: 30_000,
      },
    )
    await run(path.join(ROOT, 'tests/support/pulse-play.sh'), [pulseDir, wav], { timeout: 90_000 })
  }
  return { session, app, say, noise, stop }
}
