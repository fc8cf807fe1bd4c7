// ctest-timeout: 240
// ctest-processors: 1
// The URL opener on the real app: web, mail and telephone URLs go to the
// desktop's default handler (here a recording stand-in for the browser),
// every other scheme is refused, and link clicks that would leave the app
// open the browser instead of navigating the webview.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'

import { DesktopSession } from './lib/launcher.js'
import { driveAppInSession } from './lib/drive-in-session.js'
import { installRecordingBrowser } from './lib/recording-browser.js'
import { invoke } from './lib/webdriver.js'

let session
let app
let openedUrls

before(async () => {
  session = await DesktopSession.start()
  ;({ openedUrls } = installRecordingBrowser(session.env.HOME))
  app = await driveAppInSession(session)
})
after(async () => {
  await session?.stop()
})

test('open_url hands web and telephone URLs to the default handler and refuses other schemes', async () => {
  const cases = [
    ['https://example.com/a?b=1#c', true],
    ['http://127.0.0.1:8787/auth/google/redirect?flow=desktop', true],
    ['tel:+905551112233', true],
    ['mailto:someone@example.com', false], // allowed, but no handler here: a failure
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['kelvora://auth/google?ticket=x', false],
    ['data:text/html,<b>x</b>', false],
    ['https://', false],
  ]
  for (const [url, ok] of cases) {
    assert.equal((await invoke(app.driver, 'plugin:opener|open_url', { url })).ok, ok, url)
  }
  const refused = await invoke(app.driver, 'plugin:opener|open_url', { url: 'https://example.com', with: 'firefox' })
  assert.equal(refused.ok, false)
  // Each open starts a browser process of its own: they may record in any order.
  assert.deepEqual(
    (await openedUrls(3)).sort(),
    cases
      .filter(([, ok]) => ok)
      .map(([url]) => url)
      .sort(),
  )
})

test('links that leave the app open in the browser instead of the webview', async () => {
  const before = await app.driver.currentUrl()
  const already = (await openedUrls(0)).length
  await app.driver.execute(`
    for (const [id, target] of [['blank', '_blank'], ['same', ''], ['file', '_blank']]) {
      const a = document.createElement('a');
      a.id = 'opener-' + id;
      a.href = id === 'file' ? 'file:///etc/hostname' : 'https://example.org/' + id;
      if (target) a.target = target;
      a.textContent = id;
      document.body.prepend(a);
    }
    // A page that handles its own click keeps it.
    document.getElementById('opener-same').addEventListener('click', (e) => {
      if (!e.ctrlKey) e.preventDefault();
    });`)
  await app.driver.click(await app.driver.findElement('#opener-blank'))
  await app.driver.execute(`
    document.getElementById('opener-same').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ctrlKey: true }));
    document.getElementById('opener-same').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
    document.getElementById('opener-file').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, altKey: true }));`)
  // As above, in either order.
  const urls = (await openedUrls(already + 2)).slice(already).sort()
  assert.deepEqual(urls, ['https://example.org/blank', 'https://example.org/same'])
  assert.equal(await app.driver.currentUrl(), before, 'the webview stayed on the app page')
})

test('reveal_item_in_dir takes only absolute paths of existing files and fails cleanly without a file manager', async () => {
  for (const args of [{ path: 'relative.txt' }, { path: '/no/such/file' }, { paths: ['/etc/hostname', 3] }, {}]) {
    const reply = await invoke(app.driver, 'plugin:opener|reveal_item_in_dir', args)
    assert.equal(reply.ok, false, JSON.stringify(args))
    assert.match(reply.error, /absolute paths of existing files/)
  }
  // No file manager runs in the test session: a rejection, not a hang.
  const reply = await invoke(app.driver, 'plugin:opener|reveal_item_in_dir', { path: '/etc/hostname' })
  assert.equal(reply.ok, false)
})
