// Reading and driving the pages of a driven app like a user: wait for a state,
// find a button by its text, click it, keep a screenshot. `app()` gives the
// current {driver}; `screenshotDir` (optional) is where screenshots go.
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

export function pageHelpers(app, screenshotDir) {
  const driver = () => app().driver

  async function shot(name) {
    if (!screenshotDir) return
    try {
      // Two animation frames, so the picture shows what the page has just become.
      await driver().executeAsync(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
      )
      writeFileSync(path.join(screenshotDir, `${name}.png`), Buffer.from(await driver().screenshot(), 'base64'))
    } catch {
      // A screenshot is a help for people, never a reason to fail.
    }
  }

  async function until(what, script, args = [], timeoutMs = 20_000) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const value = await driver()
        .execute(script, args)
        .catch(() => null)
      if (value) return value
      if (Date.now() > deadline) {
        await shot(`timeout-${Date.now()}`)
        const text = await driver()
          .execute('return document.body.innerText')
          .catch(() => '(no page)')
        throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; page: ${text}`)
      }
      await sleep(100)
    }
  }

  // Waits for `text` among what the page shows. A live region's text counts
  // once less: it is there for screen readers, and keeps the last thing said
  // after the page that said it has gone (the capture page's question, seen
  // on the history page, let a wait for the history dialog's own question end
  // before the dialog had its note).
  const untilText = (text, timeoutMs) =>
    until(
      `"${text}"`,
      `let shown = document.body.innerText
       for (const region of document.querySelectorAll('[aria-live]')) shown = shown.replace(region.innerText, '')
       return shown.includes(arguments[0])`,
      [text],
      timeoutMs,
    )

  // The element under `selector` whose trimmed text is `text`, as a WebDriver element id.
  async function byText(selector, text, timeoutMs) {
    const ref = await until(
      `${selector} "${text}"`,
      'return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null',
      [selector, text],
      timeoutMs,
    )
    return Object.values(ref)[0]
  }

  async function click(selector, text, timeoutMs) {
    await driver().click(await byText(selector, text, timeoutMs))
  }

  // The trimmed text of each match; a field's value for a field.
  const texts = (selector) =>
    driver().execute(
      `return [...document.querySelectorAll(arguments[0])]
         .map((e) => (e.matches('textarea, input') ? e.value : e.textContent).trim())`,
      [selector],
    )

  // A sign-in link the app did not ask for (one made at the service's sign-in
  // page without the app's start address): the app asks first; the user agrees.
  async function agreeToSignIn(timeoutMs) {
    await until('the sign-in question', 'return document.querySelector("#link-question") !== null', [], timeoutMs)
    await click('[role="dialog"] button', 'Giriş yap', timeoutMs)
  }

  return { shot, until, untilText, byText, click, texts, agreeToSignIn }
}
