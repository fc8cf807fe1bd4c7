// ctest-timeout: 300
// ctest-labels: asan
// ctest-processors: 1
// The desktop shell on the real app: window, bridge, commands, permissions
// and events, driven through WebKitWebDriver.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'

import { launchDrivenApp, freePort, SERVER, waitFor } from './lib/launcher.js'
import { pressOnDisplay } from './lib/keyboard.js'
import { invoke } from './lib/webdriver.js'

let app
before(async () => {
  app = await launchDrivenApp()
})
after(async () => {
  await app?.stop()
})

async function startService(session) {
  const port = await freePort()
  const data = path.join(session.root, 'service')
  mkdirSync(data)
  const child = session.spawn(SERVER, ['--port', String(port), '--data-dir', data], { log: 'service.log' })
  const deadline = Date.now() + 20_000
  for (;;) {
    try {
      await fetch(`http://127.0.0.1:${port}/api/users/me`, { signal: AbortSignal.timeout(1_000) })
      return { port, child }
    } catch {
      assert.ok(Date.now() < deadline, 'the reference service did not start')
      await new Promise((r) => setTimeout(r, 100))
    }
  }
}

test('the window is titled Kelvora and opens at 800 x 600', async () => {
  assert.deepEqual(await invoke(app.driver, 'plugin:window|title'), { ok: true, value: 'Kelvora' })
  assert.deepEqual(await invoke(app.driver, 'plugin:window|inner_size'), {
    ok: true,
    value: { width: 800, height: 600 },
  })
  const flags = {}
  for (const q of ['is_resizable', 'is_maximizable', 'is_minimizable', 'is_visible', 'is_maximized', 'is_fullscreen']) {
    flags[q] = (await invoke(app.driver, `plugin:window|${q}`)).value
  }
  assert.deepEqual(flags, {
    is_resizable: true,
    is_maximizable: true,
    is_minimizable: true,
    is_visible: true,
    is_maximized: false,
    is_fullscreen: false,
  })
  assert.match(await app.driver.currentUrl(), /^kelvora-app:\/\/localhost\/(index\.html)?/)
})

// The page's zoom level, from the window's width and the page's own width in CSS pixels.
const zoomLevel = async () => {
  const { width } = await app.driver.windowRect()
  return width / (await app.driver.execute('return window.innerWidth'))
}

test('Ctrl with Plus, =, Minus and 0 zoom the page in steps and back', async () => {
  assert.equal(await zoomLevel(), 1)
  const steps = [
    [['ctrl+plus'], 1.1],
    [['ctrl+equal', 'ctrl+equal'], 1.5],
    [['ctrl+KP_Add'], 1.75],
    [['ctrl+minus'], 1.5],
    [['ctrl+0'], 1],
    [['ctrl+minus', 'ctrl+minus', 'ctrl+minus', 'ctrl+minus', 'ctrl+minus', 'ctrl+minus', 'ctrl+minus'], 0.5],
    [['ctrl+KP_0'], 1],
    // Without Ctrl the keys are the page's: only the last one zooms.
    [['plus', 'equal', 'minus', 'ctrl+plus'], 1.1],
  ]
  for (const [keys, level] of steps) {
    await pressOnDisplay(app.session, keys)
    await waitFor(async () => Math.abs((await zoomLevel()) - level) < 0.01, 5_000, `zoom ${level} after ${keys}`)
  }
})

test('the core commands answer through the bridge', async () => {
  assert.deepEqual(await invoke(app.driver, 'transcribe_recording'), { ok: true, value: '' })
  assert.deepEqual(await invoke(app.driver, 'stop_recording_manually'), { ok: true, value: null })
  // The app runs on a generated test model here, and says so to the pages.
  assert.deepEqual(await invoke(app.driver, 'speech_model'), { ok: true, value: { generated_test_model: true } })
})

test('unknown and near-miss command names are rejected by the shell', async () => {
  for (const name of ['no_such_command', 'Transcribe_recording', 'transcribe_recording ', 'start_Recording', '']) {
    const reply = await invoke(app.driver, name)
    assert.equal(reply.ok, false, name)
    assert.match(reply.error, /not found/, name)
  }
})

test('text that is not valid Unicode neither breaks the bridge nor the app', async () => {
  const reply = await invoke(app.driver, 'plugin:event|emit', { event: 'x\uD800', payload: 'bad \uDC00 text' })
  assert.equal(typeof reply.ok, 'boolean')
  const unknown = await invoke(app.driver, 'command\uD800')
  assert.equal(unknown.ok, false)
  assert.deepEqual(await invoke(app.driver, 'transcribe_recording'), { ok: true, value: '' })
})

test('shell operations outside the permission set are rejected', async () => {
  for (const name of [
    'plugin:window|set_size',
    'plugin:window|set_focus',
    'plugin:window|close',
    'plugin:opener|open_path',
    'plugin:deep-link|register',
    'plugin:nope|x',
  ]) {
    const reply = await invoke(app.driver, name, { value: { type: 'Logical', data: { width: 10, height: 10 } } })
    assert.equal(reply.ok, false, name)
    assert.match(reply.error, /not allowed/, name)
  }
  // Still 800 x 600: the refused resize did nothing.
  assert.deepEqual((await invoke(app.driver, 'plugin:window|inner_size')).value, { width: 800, height: 600 })
  // Granted but not built into this shell: a clear rejection, not a hang.
  const tray = await invoke(app.driver, 'plugin:tray|new', {})
  assert.equal(tray.ok, false)
  assert.match(tray.error, /not supported/)
})

test('the opener refuses file: URLs', async () => {
  for (const url of ['file:///etc/passwd', 'FILE:///etc/passwd', 'javascript:alert(1)']) {
    const reply = await invoke(app.driver, 'plugin:opener|open_url', { url })
    assert.equal(reply.ok, false, url)
    assert.match(reply.error, /^open_url: not allowed to open /, url)
  }
})

test('application queries answer from the compiled-in identity', async () => {
  assert.equal((await invoke(app.driver, 'plugin:app|name')).value, 'Kelvora')
  assert.equal((await invoke(app.driver, 'plugin:app|version')).value, '1.0.0-27')
  assert.equal((await invoke(app.driver, 'plugin:app|identifier')).value, 'tr.kelvora.desktop')
})

test('pages are served from the embedded table with real statuses', async () => {
  const result = await app.driver.executeAsync(`
    const done = arguments[0];
    Promise.all(['/index.html', '/no/such/file.js'].map(async (p) => {
      const r = await fetch(p);
      return { status: r.status, type: r.headers.get('content-type') };
    })).then(done, (e) => done(String(e)));`)
  assert.equal(result[0].status, 200)
  assert.match(result[0].type, /^text\/html/)
  assert.equal(result[1].status, 404)
})

// Listeners A and B on both recording events; A unsubscribes. The recording
// worker emits from its own thread: B hears it, A never does.
test('events from a worker thread reach subscribed pages only', async () => {
  const heard = await app.driver.executeAsync(`
    const done = arguments[0];
    const bridge = window.__KELVORA__;
    const heard = { a: [], b: [] };
    (async () => {
      const names = ['recording-silence', 'recording-error'];
      const unlistenA = [];
      for (const name of names) {
        unlistenA.push(await bridge.event.listen(name, (e) => heard.a.push(e)));
        await bridge.event.listen(name, (e) => heard.b.push(e));
      }
      for (const unlisten of unlistenA) await unlisten();
      await bridge.invoke('start_recording');
      const deadline = Date.now() + 20000;
      while (heard.b.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      // A manual stop ends a recording that found a microphone.
      await bridge.invoke('stop_recording_manually');
      await new Promise((r) => setTimeout(r, 1500));
      return heard;
    })().then(done, (e) => done({ error: String(e) }));`)
  assert.equal(heard.error, undefined)
  assert.equal(heard.a.length, 0)
  assert.equal(heard.b.length, 1)
  const [event] = heard.b
  assert.ok(['recording-silence', 'recording-error'].includes(event.event))
  assert.ok('payload' in event)
  if (event.event === 'recording-error') assert.equal(typeof event.payload, 'string')
  else assert.equal(event.payload, null)
})

// The app's origin is a secure, CORS-enabled scheme: the pages reach the local
// service with XHR and the service sees Origin kelvora-app://localhost.
test('pages reach the local service across origins', async () => {
  const service = await startService(app.session)
  try {
    const result = await app.driver.executeAsync(
      `const [url, done] = arguments;
       const xhr = new XMLHttpRequest();
       xhr.open('GET', url);
       xhr.onload = () => done({ status: xhr.status });
       xhr.onerror = () => done({ status: xhr.status, error: true });
       xhr.send();`,
      [`http://127.0.0.1:${service.port}/api/users/me`],
    )
    // Readable only because the service allowed exactly this Origin (its
    // default list: kelvora-app://localhost and the dev server); a refused
    // cross-origin answer would show status 0.
    assert.deepEqual(result, { status: 401 })

    // The webview never leaves the app's own pages, so no foreign page can
    // post to the bridge's channel.
    await app.driver.execute('location.assign(arguments[0]);', [`http://127.0.0.1:${service.port}/`])
    await new Promise((r) => setTimeout(r, 1_500))
    assert.match(await app.driver.currentUrl(), /^kelvora-app:\/\/localhost\//)
    assert.deepEqual(await invoke(app.driver, 'transcribe_recording'), { ok: true, value: '' })
  } finally {
    await app.session.stopProcess(service.child)
  }
})
