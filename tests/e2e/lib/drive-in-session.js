// Starts the app under WebKitWebDriver inside a desktop session the test has
// already prepared (e.g. with a keyring running), with extra arguments for
// the app and extra environment for the driver and the app it starts.
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { freePort, installApp } from './launcher.js';
import { WebDriver } from './webdriver.js';

async function until(predicate, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate().catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(100);
  }
}

// Resolves with {driver, exe} once the index page and its bridge are there.
export async function driveAppInSession(session, { args = [], env = {}, timeoutMs = 60_000, dir = 'app' } = {}) {
  const exe = installApp(path.join(session.root, dir));
  const port = await freePort();
  session.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    log: { stdout: `webdriver-${port}.out`, stderr: `webdriver-${port}.err` },
    env,
  });
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  await until(() => driver.ready(), timeoutMs, 'WebKitWebDriver');
  await driver.newSession({ 'webkitgtk:browserOptions': { binary: exe, args: ['--automation', ...args] } }, timeoutMs);
  await driver.setTimeouts({ script: timeoutMs, pageLoad: timeoutMs });
  await until(
    () => driver.execute('return document.readyState === "complete" && !!window.__KELVORA__;'),
    timeoutMs,
    'the index page',
  );
  return { driver, exe };
}
