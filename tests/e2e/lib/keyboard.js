// The keyboard as a user has it: key presses sent to whatever has the focus
// (W3C key actions through WebKitWebDriver), never a pointer and never a
// focus set from script.
import { setTimeout as sleep } from 'node:timers/promises'

import { waitForExit } from './launcher.js'

export const Key = {
  Tab: '\uE004',
  Enter: '\uE007',
  Escape: '\uE00C',
  Space: '\uE00D',
  Shift: '\uE008',
  Control: '\uE009',
  Backspace: '\uE003',
}

export function keyboard(app) {
  const driver = () => app().driver

  // Presses `key`, with Shift or Control held when `shift` or `ctrl` is set.
  async function press(key, { shift = false, ctrl = false } = {}) {
    const down = (value) => ({ type: 'keyDown', value })
    const up = (value) => ({ type: 'keyUp', value })
    const held = [...(shift ? [Key.Shift] : []), ...(ctrl ? [Key.Control] : [])]
    const actions = [...held.map(down), down(key), up(key), ...held.reverse().map(up)]
    await driver().performActions([{ type: 'key', id: 'keyboard', actions }])
  }

  async function type(text) {
    const actions = [...text].flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ])
    await driver().performActions([{ type: 'key', id: 'keyboard', actions }])
  }

  // What has the focus, for messages: tag, name and text.
  const focused = () =>
    driver().execute(
      `const e = document.activeElement;
       return e ? [e.tagName, e.getAttribute('aria-label') ?? '', (e.innerText ?? e.value ?? '').trim().slice(0, 60)].join(' | ') : 'nothing'`,
    )

  // Presses Tab (or Shift+Tab) until `script` (run with the focused element
  // as arguments[0]) is true, at most `limit` times; fails with the road taken.
  async function tabTo(what, script, { shift = false, limit = 40 } = {}) {
    const road = []
    for (let i = 0; i < limit; i++) {
      await press(Key.Tab, { shift })
      await sleep(30)
      const hit = await driver().execute(`const e = document.activeElement; return Boolean((${script})(e))`)
      if (hit) return
      road.push(await focused())
    }
    throw new Error(`${shift ? 'Shift+Tab' : 'Tab'} never reached ${what}; focus went: ${road.join(' → ')}`)
  }

  // Tab to the element whose trimmed text (or accessible name) is `text`.
  const tabToText = (text, options) =>
    tabTo(
      `"${text}"`,
      `(e) => e && ((e.innerText ?? '').trim() === ${JSON.stringify(text)} || e.getAttribute('aria-label') === ${JSON.stringify(text)})`,
      options,
    )

  return { press, type, tabTo, tabToText, focused }
}

// Presses `keys` (xdotool's names, e.g. "ctrl+plus") on the session's X display,
// as a keyboard does: unlike WebDriver's key actions, which WebKitGTK hands to
// the page, these pass the window's own shortcuts first.
export async function pressOnDisplay(session, keys) {
  const child = session.spawn('xdotool', ['key', '--delay', '50', ...keys], { log: 'xdotool.log' })
  const { code } = await waitForExit(child, 10_000)
  if (code !== 0) throw new Error(`xdotool key ${keys.join(' ')} ended with ${code}`)
}
