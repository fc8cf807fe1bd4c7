// The app's own desktop session for tests that dictate: a private PulseAudio
// server whose virtual microphone the app records from, and an unlocked GNOME
// Keyring as the Secret Service that keeps the tokens; the app is driven
// through WebKitWebDriver in it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';

import { DesktopSession, ROOT, driveAppInSession, waitForExit } from './launcher.js';

const run = promisify(execFile);

// Starts it all under `work`; stop() ends the app, the session and the audio server.
export async function startVoiceSession(work) {
  const pulseDir = path.join(work, 'pulse');
  await run(path.join(ROOT, 'tests/support/pulse-start.sh'), [pulseDir], { timeout: 30_000 });
  let session;
  let app;
  const stop = async () => {
    await app?.driver.deleteSession().catch(() => {});
    await session?.stop();
    await run(path.join(ROOT, 'tests/support/pulse-stop.sh'), [pulseDir], { timeout: 30_000 }).catch(() => {});
  };
  try {
    session = await DesktopSession.start({ env: { PULSE_SERVER: `unix:${pulseDir}/pulse/native` } });
    const keyring = session.spawn('sh', ['-c', 'printf test | gnome-keyring-daemon --unlock --components=secrets'], {
      log: 'keyring.log',
    });
    assert.equal((await waitForExit(keyring, 30_000)).code, 0);
    app = await driveAppInSession(session);
  } catch (error) {
    await stop();
    throw error;
  }
  // Speaks `text` (espeak-ng, Turkish) into the virtual microphone.
  const say = (text) =>
    run(path.join(ROOT, 'tests/support/pulse-say.sh'), [pulseDir, path.join(work, 'speech.wav'), '0.2', text], {
      timeout: 90_000,
    });
  return { session, app, say, stop };
}
