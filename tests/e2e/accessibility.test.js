// ctest-timeout: 480
// ctest-resource-lock: kelvora_port_8787
// The pages for people who use the keyboard or a screen reader, on the real
// app against the reference service with the virtual microphone: axe-core's
// audit of every view and state the road passes (0 serious or critical
// findings allowed; the table of all findings is printed), and the whole road
// done with key presses only: sign-in by link, dictation started from the
// keyboard, the category confirmed, the note found in the history and opened,
// a task ticked and a setting changed. No test here clicks. The session runs
// with the accessibility bridge on, and the tree that the platform (AT-SPI)
// gives a screen reader is checked for the Turkish names, landmarks, live
// region and check boxes the pages declare. The desktop asks for reduced
// motion, and the capture page must stand still yet show that it listens.
// Last, the pages at 200 % zoom in the smallest window: nothing may be cut
// off or drawn over another.
//
// The pages reach the service at the address compiled into them
// (http://127.0.0.1:8787/api unless the build was given another), so this test
// needs that port free. Set KELVORA_SCREENSHOT_DIR to keep screenshots.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

import { accessibilityTree } from './lib/atspi.js'
import { axeAudit } from './lib/axe.js'
import { Key, keyboard, pressOnDisplay } from './lib/keyboard.js'
import { testModel, waitForExit } from './lib/launcher.js'
import { layoutProblems } from './lib/layout-check.js'
import { pageHelpers } from './lib/page.js'
import { installRecordingBrowser } from './lib/recording-browser.js'
import { serviceClient, signInLink, signInLinkFor, startReferenceService } from './lib/reference-service.js'
import { startVoiceSession } from './lib/voice-session.js'

const SPOKEN = 'Kelvora deneme kaydı.' // what the generated test models always recognise
const user = { email: 'klavye@kelvora.test', name: 'Klavye Kullanıcı', plan: 'free', calendar: '1' }
const other = { email: 'baska@kelvora.test', name: 'Başka Kullanıcı', plan: 'free' } // no calendar connected
const screenshotDir = process.env.KELVORA_SCREENSHOT_DIR

let work
let service
let voice
let session
let app
let browser // what the app asked the browser to open
let api // the test's own client of the service, signed in as the same user
const { shot, until, untilText } = pageHelpers(() => app, screenshotDir)
const { press, type, tabTo, tabToText } = keyboard(() => app)
const axe = axeAudit(() => app)

// Audits the state on screen under `state`, after a screenshot of it.
async function audit(state) {
  await shot(state)
  await axe.audit(state)
}

const focusedText = () => app.driver.execute('return (document.activeElement?.innerText ?? "").trim()')
const focusedIs = (script) => app.driver.execute(`return Boolean((${script})(document.activeElement))`)

// What the system does with a sign-in link: a second start of the app hands it over.
async function handOver(link) {
  const copy = session.spawn(app.exe, [link], { log: 'second-instance.log' })
  assert.equal((await waitForExit(copy, 30_000)).code, 0)
}

// From a page's heading (where navigation leaves the focus), back up the tab
// order to the navigation item `label` and follow it.
async function goTo(label, title) {
  await tabToText(label, { shift: true })
  await press(Key.Enter)
  await until(
    `the page "${title}" with the focus on its heading`,
    'const e = document.activeElement; return e?.tagName === "H1" && e.textContent.trim() === arguments[0]',
    [title],
  )
  await until('the page to load', 'return !document.body.innerText.includes("Yükleniyor…")')
}

function reduceMotion(desktop) {
  const folder = path.join(desktop.env.XDG_CONFIG_HOME, 'gtk-3.0')
  mkdirSync(folder, { recursive: true })
  writeFileSync(path.join(folder, 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n')
}

// What the test says into the microphone.
const PASSAGE = 'Yarın saat onda ekip toplantısı var.'

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kelvora-accessibility-'))
  if (screenshotDir) mkdirSync(screenshotDir, { recursive: true })
  service = await startReferenceService(work)
  // The accessibility bridge on, as for a screen reader's user (the desktop
  // sessions of the other tests leave it off).
  // And the desktop asking for reduced motion, which GTK's setting gives the
  // webview as prefers-reduced-motion.
  // The tiny-shaped model takes seconds over a passage, long enough to audit
  // the page while it transcribes.
  voice = await startVoiceSession(work, {
    env: { NO_AT_BRIDGE: '0' },
    prepare: (desktop) => {
      reduceMotion(desktop)
      browser = installRecordingBrowser(desktop.env.HOME)
    },
    model: testModel('tiny'),
    phrases: [PASSAGE],
  })
  ;({ session, app } = voice)
})

after(async () => {
  console.log(`\naxe-core findings by state:\n${axe.table()}\n`)
  await voice?.stop()
  await service?.stop()
  if (work && process.env.KELVORA_KEEP_TEST_DIRS !== '1') rmSync(work, { recursive: true, force: true })
})

test('the sign-in view: idle, a refused link, waiting for the browser; then signs in by link', async () => {
  await untilText('Devam etmek için giriş yap')
  assert.equal(await app.driver.execute('return document.documentElement.lang'), 'tr')
  await audit('sign-in idle')
  // The audit sees a fault when there is one: an image without a text alternative.
  await app.driver.execute(
    'const i = document.createElement("img"); i.id = "probe"; i.src = "/favicon.svg"; document.body.append(i)',
  )
  assert.ok(
    (await axe.run()).some((v) => v.rule === 'image-alt' && v.impact === 'critical'),
    'axe finds the image without alt',
  )
  await app.driver.execute('document.getElementById("probe").remove()')
  // A link the app did not ask for: a question first, its safe answer focused.
  await handOver('kelvora://auth/google?ticket=eskimis-bilet')
  await untilText('Bu bağlantıdaki hesapla giriş yapılsın mı?')
  await audit('sign-in link question')
  assert.equal(await focusedText(), 'Vazgeç')
  await press(Key.Tab)
  assert.equal(await focusedText(), 'Giriş yap')
  await press(Key.Enter)
  await untilText('Giriş bileti geçersiz ya da süresi dolmuş.')
  await audit('sign-in error')
  await tabToText('Google ile giriş yap')
  await press(Key.Enter)
  await until(
    'the sign-in to wait for the browser',
    'return document.querySelector(".signin-status") !== null && !document.body.innerText.includes("Giriş bileti geçersiz")',
  )
  await audit('sign-in waiting')
  // The link answers the start address the app opened: taken at once.
  const [start] = await browser.openedUrls(1)
  await handOver(await signInLinkFor(start, user))
  await until(
    'the main layout on "Not al"',
    'return document.querySelector(".nav-item.current")?.textContent.trim() === "Not al"',
  )
  api = await serviceClient(await signInLink(user))
})

// Waits for `text` in the polite live region (filled a moment after the change).
const untilSaid = (text) =>
  until(
    `"${text}" in the live region`,
    'return document.querySelector("[aria-live=polite]")?.textContent.trim() === arguments[0]',
    [text],
  )

const TRANSCRIBING = 'Yazıya dökülüyor…'
const SUBMITTING = 'İşleniyor…'

// Audits a passing state: it must still be on screen once the audit is done,
// or the audit saw something else.
async function auditWhile(state, text) {
  await untilText(text, 60_000)
  await audit(state)
  assert.ok(
    await app.driver.execute('return document.body.innerText.includes(arguments[0])', [text]),
    `"${text}" lasted through the audit of ${state}`,
  )
}

// Starts a recording from the keyboard and speaks into the microphone; with
// `audited` set, audits the page while it listens and while it transcribes.
// Resolves on the question that follows.
async function dictateByKeyboard({ audited = false } = {}) {
  await press(Key.Enter)
  await untilText('Dinliyorum… (durunca otomatik durur)')
  const speaking = voice.say(PASSAGE)
  if (audited) {
    // Reduced motion: the ring and the glow stand still, and still show that it listens.
    const motion = await app.driver.execute(`
      const ring = getComputedStyle(document.querySelector('.ping-ring'))
      return { reduce: matchMedia('(prefers-reduced-motion: reduce)').matches, ring: ring.animationName,
        ringShown: ring.display !== 'none' && Number(ring.opacity) > 0,
        glow: getComputedStyle(document.querySelector('.glow-layer')).animationName }`)
    assert.deepEqual(motion, { reduce: true, ring: 'none', ringShown: true, glow: 'none' })
    await audit('capture listening')
  }
  await speaking
  if (audited) await auditWhile('capture transcribing', TRANSCRIBING)
  await untilText('Eklemek istediğin başka bir şey var mı?', 90_000)
}

test('the platform accessibility tree (AT-SPI) names the controls and landmarks in Turkish', async () => {
  await until('the microphone button', 'return document.querySelector(".mic-button") !== null')
  const tree = await accessibilityTree(session)
  const has = (what, match) => assert.ok(tree.some(match), `${what} in ${JSON.stringify(tree)}`)
  has('the navigation "Ana menü"', (e) => e.xmlRoles === 'navigation' && e.name === 'Ana menü')
  has('the main landmark', (e) => e.xmlRoles === 'main')
  // The page's language reaches every object of its content.
  has(
    'the page heading, in Turkish',
    (e) => e.role === 'heading' && e.name === 'Sen konuş, o not alsın.' && e.locale === 'tr',
  )
  has(
    'the microphone button by its name',
    (e) => e.role === 'push button' && e.name === 'Kayda başla' && e.locale === 'tr',
  )
  has('the polite live region', (e) => e.live === 'polite')
})

test('dictates a note from the keyboard and confirms its category', { timeout: 240_000 }, async () => {
  await until('the microphone button', 'return document.querySelector(".mic-button") !== null')
  await audit('capture idle')
  assert.equal(
    await app.driver.execute('return getComputedStyle(document.querySelector(".mic-button")).transitionDuration'),
    '0s',
  )
  // Two Tabs from the top of the page: the first reaches "İçeriğe geç", which
  // skips the header; the next is the microphone.
  await press(Key.Tab)
  assert.equal(await focusedText(), 'İçeriğe geç')
  assert.ok(
    await focusedIs('(e) => e.getBoundingClientRect().width > 1 && e.getBoundingClientRect().height > 1'),
    'the skip link is drawn once it has the focus',
  )
  await press(Key.Enter)
  await press(Key.Tab)
  assert.ok(await focusedIs('(e) => e.getAttribute("aria-label") === "Kayda başla"'), 'the microphone, two Tabs away')
  await dictateByKeyboard({ audited: true })
  assert.ok(
    await focusedIs('(e) => e.getAttribute("aria-label") === "Notun metni" && e.selectionStart === e.value.length'),
    'the focus in the note field, after its text',
  )
  await until(
    'the passage in the live region',
    'return document.querySelector("[aria-live=polite]")?.textContent.includes(arguments[0])',
    [SPOKEN],
  )
  await audit('capture confirm-continue')

  await press(Key.Tab)
  assert.equal(await focusedText(), 'Evet, devam')
  await press(Key.Tab)
  assert.equal(await focusedText(), 'Hayır, bitir')
  await press(Key.Tab, { shift: true })
  await press(Key.Tab, { shift: true })
  // The service held, so the post waits for its answer. Ctrl+Enter in the field finishes.
  await service.hold(async () => {
    await press(Key.Enter, { ctrl: true })
    await auditWhile('capture submitting', SUBMITTING)
  })
  await untilText('Bunu hangi kategoriye kaydedeyim?')
  assert.ok(
    await focusedIs('(e) => e.getAttribute("aria-label") === "Kategori adı"'),
    'the focus in the category field',
  )
  await audit('capture category-confirm')
  // A suggestion may stand in the field: the user's own name replaces it.
  const suggested = await app.driver.execute('return document.activeElement.value')
  for (let i = 0; i < suggested.length; i++) await press(Key.Backspace)
  await type('Ekip')
  await press(Key.Enter)
  await untilText('Not kaydedildi — özet ve görevler arka planda çıkarılıyor.')
  await untilSaid('Not kaydedildi — özet ve görevler arka planda çıkarılıyor.')
  assert.equal(await focusedText(), 'Yeni not')
  await audit('capture done')
  const { body } = await api('GET', '/transcripts?page=1')
  assert.deepEqual(
    body.data.map((note) => [note.raw_text, note.category?.name]),
    [[SPOKEN, 'Ekip']],
  )
})

test(
  'a recording without speech, and a note the service could not take, as they look',
  { timeout: 240_000 },
  async () => {
    await press(Key.Enter) // "Yeni not"
    await until('the microphone with the focus', 'return document.activeElement?.classList.contains("mic-button")')
    await press(Key.Enter)
    await untilText('Dinliyorum… (durunca otomatik durur)')
    await voice.noise(4, 0.01) // louder than digital silence, quieter than voice
    await untilText('Ses algılanamadı. Tekrar deneyin.', 60_000)
    await audit('capture no speech')

    await until('the microphone with the focus', 'return document.activeElement?.classList.contains("mic-button")')
    await dictateByKeyboard()
    await service.stop()
    await press(Key.Enter, { ctrl: true }) // "Hayır, bitir" from the note's field
    await untilText('Not gönderilemedi, tekrar deneyin.', 30_000)
    await audit('capture error (note kept in the outbox)')
    await tabToText('Yeni not')
    await press(Key.Enter)
    await tabToText('Gönderilmeyi bekliyor: 1 not')
    await press(Key.Enter)
    await untilText('Şimdi gönder')
    await audit('capture outbox waiting')
    service = await startReferenceService(work)
    await tabToText('Şimdi gönder')
    await press(Key.Enter)
    await until(
      'the waiting note to go',
      'return !document.body.innerText.includes("Gönderilmeyi bekliyor")',
      [],
      30_000,
    )
    // The list lets the note go as its post starts; the service has it once the post is answered.
    const sentBy = Date.now() + 30_000
    while ((await api('GET', '/transcripts?page=1')).body.data.length < 2) {
      assert.ok(Date.now() < sentBy, 'the waiting note did not reach the service')
      await sleep(200)
    }
  },
)

test('finds the note in the history by search and opens it, all from the keyboard', { timeout: 120_000 }, async () => {
  // A note the service draws a task and a calendar suggestion from, and
  // enough others for a second page of the list.
  const posted = await api('POST', '/transcripts', {
    raw_text: 'Yarın saat onda ekip toplantısı var. Raporu hazırlamam lazım.',
    source: 'web',
  })
  const id = posted.body.transcript.id
  await api('POST', `/transcripts/${id}/confirm-category`, { category_name: 'İş' })
  for (let i = 1; i <= 9; i++) await api('POST', '/transcripts', { raw_text: `Alışveriş listesi ${i}`, source: 'web' })
  const processedBy = Date.now() + 30_000
  while ((await api('GET', `/transcripts/${id}`)).body.note === null) {
    assert.ok(Date.now() < processedBy, 'the service did not process the note')
    await sleep(200)
  }

  await goTo('Geçmiş', 'Geçmiş')
  await until('the page numbers', 'return document.querySelectorAll(".page-number").length === 2')
  await audit('history list with page numbers')
  await press(Key.Tab)
  assert.ok(await focusedIs('(e) => e.type === "search"'), 'the focus in the search field')
  await type('deneme')
  await until('the two dictated notes', 'return document.querySelectorAll(".transcript-item").length === 2')
  await audit('history search with hits')
  await type('xyz')
  await untilText('Sonuç bulunamadı.')
  await audit('history search without hits')
  for (let i = 0; i < 3; i++) await press(Key.Backspace)
  await until('the two dictated notes', 'return document.querySelectorAll(".transcript-item").length === 2')

  await press(Key.Tab)
  assert.ok(await focusedIs('(e) => e.classList.contains("item-open")'), 'the focus on the first note')
  await press(Key.Enter)
  await until(
    'the note in its dialog',
    'return document.querySelector("[role=dialog] .dialog-text")?.textContent.trim() === arguments[0]',
    [SPOKEN],
  )
  assert.ok(await focusedIs('(e) => e.closest("[role=dialog]") !== null'), 'the focus inside the dialog')
  await audit('history detail dialog')
  await press(Key.Escape)
  await until('the dialog to close', 'return document.querySelector("[role=dialog]") === null')
  assert.ok(await focusedIs('(e) => e.classList.contains("item-open")'), 'the focus back on the note')

  await tabTo('the search field', '(e) => e.type === "search"', { shift: true })
  for (let i = 0; i < 'deneme'.length; i++) await press(Key.Backspace)
  await until('the whole first page', 'return document.querySelectorAll(".transcript-item").length === 10')
  await tabTo(
    'the processed note',
    '(e) => e.classList.contains("item-open") && e.innerText.includes("Raporu hazırlamam lazım")',
  )
  await press(Key.Enter)
  await untilText('📅 Bunu takvime eklemek ister misin?')
  await audit('history detail dialog with the calendar offer')
  await tabToText('Sil')
  await press(Key.Enter)
  await until('the confirmation', 'return document.querySelector("[role=alertdialog]") !== null')
  assert.equal(await focusedText(), 'Vazgeç')
  assert.match(
    await app.driver.execute('return document.querySelector("[role=alertdialog]").innerText'),
    /Bu notu silmek istediğine emin misin\?/,
  )
  await audit('history delete confirmation')
  await press(Key.Escape)
  await until('the confirmation to close', 'return document.querySelector("[role=alertdialog]") === null')
  assert.equal(await focusedText(), 'Sil')
  await press(Key.Escape)
  await until('the dialog to close', 'return document.querySelector("[role=dialog]") === null')
  assert.equal((await api('GET', `/transcripts/${id}`)).status, 200)
})

test('ticks a task with the space bar', async () => {
  await goTo('Görevler', 'Görevler')
  await until('the task', 'return document.querySelector(".task-item input[type=checkbox]") !== null')
  await audit('tasks')
  await tabTo("the task's check box", '(e) => e.type === "checkbox"')
  await press(Key.Space)
  await until('the task struck through', 'return document.querySelector(".task-content.completed") !== null')
  await audit('tasks, one ticked')
  const tree = await accessibilityTree(session)
  assert.ok(
    tree.some((e) => e.role === 'check box' && e.name === 'Raporu hazırlamam lazım'),
    `the task as a check box named by its text in ${JSON.stringify(tree.filter((e) => e.role === 'check box'))}`,
  )
  const { body } = await api('GET', '/tasks?status=completed')
  assert.deepEqual(
    body.map((task) => task.content),
    ['Raporu hazırlamam lazım'],
  )
})

test("today's calendar without and with events, its load and add errors, and the daily brief", async () => {
  await goTo('Takvim', 'Bugünün takvimi')
  await untilText('Bugün etkinlik yok.')
  await audit('calendar without events, with the add form')
  const now = new Date()
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`
  await api('POST', '/calendar/events', { title: 'Ekip toplantısı', start: `${day}T12:00`, end: `${day}T13:00` })
  await goTo('Brief', 'Günlük özet')
  await audit('brief')
  await goTo('Takvim', 'Bugünün takvimi')
  await untilText('Ekip toplantısı')
  await audit('calendar with events')

  // The service gone: the event the form sends is refused, and so is the next load.
  await app.driver.execute(
    `for (const [label, value] of arguments[0]) {
       const field = document.querySelector('[aria-label="' + label + '"]')
       field.value = value
       field.dispatchEvent(new Event('input', { bubbles: true }))
     }`,
    [
      [
        ['Başlık', 'Öğle yemeği'],
        ['Başlangıç', `${day}T14:00`],
        ['Bitiş', `${day}T15:00`],
      ],
    ],
  )
  await service.stop()
  try {
    await tabToText('Ekle')
    await press(Key.Enter)
    await untilText('Etkinlik eklenemedi.')
    await audit('calendar add error')
    await goTo('Brief', 'Günlük özet')
    await untilText('Özet alınamadı.')
    await audit('brief load error')
    await goTo('Takvim', 'Bugünün takvimi')
    await untilText('Takvim alınamadı.')
    await audit('calendar load error')
  } finally {
    service = await startReferenceService(work)
  }
})

test('changes a setting from the keyboard; the delete confirmation, the account switch and sign-in error dialogs', async () => {
  await goTo('Ayarlar', 'Ayarlar')
  await audit('settings')
  await tabTo('"Sürekli dinleme"', '(e) => e.type === "checkbox"')
  await press(Key.Space)
  await tabToText('Kaydet')
  await press(Key.Enter)
  await untilText('Kaydedildi')
  await untilSaid('Kaydedildi')
  await audit('settings saved')
  const { body } = await api('GET', '/users/me')
  assert.equal(body.brief_settings?.continuous_listening_enabled, true)

  await tabToText('Hesabımı silmek istiyorum')
  await press(Key.Enter)
  await untilText('Evet, kalıcı olarak sil')
  assert.equal(await focusedText(), 'Vazgeç')
  await audit('settings delete confirmation')
  await press(Key.Enter)
  await untilText('Hesabımı silmek istiyorum')
  assert.equal(await focusedText(), 'Hesabımı silmek istiyorum')

  await handOver(await signInLink(other))
  await until('the switch dialog', 'return document.querySelector("[role=dialog]") !== null')
  await audit('account switch dialog')
  await press(Key.Escape)
  await until('the dialog to close', 'return document.querySelector("[role=dialog]") === null')
  assert.equal((await api('GET', '/users/me')).body.email, user.email)

  await handOver('kelvora://auth/google?ticket=eskimis-bilet')
  await until('the sign-in error dialog', 'return document.querySelector("[role=dialog] [role=alert]") !== null')
  await audit('sign-in link error dialog')
  await tabToText('Tamam')
  await press(Key.Enter)
  await until('the dialog to close', 'return document.querySelector("[role=dialog]") === null')
})

// 200 % zoom, set as a user does (Ctrl+Plus, five steps from 100 %), in a
// 640 × 480 window: a 320 × 240 CSS-pixel viewport, the 320 px width pages
// are expected to reflow into. The window itself has no minimum size.
test('at 200 % zoom in a 640 × 480 window nothing is cut off or drawn over', { timeout: 120_000 }, async () => {
  await pressOnDisplay(session, Array(5).fill('ctrl+plus'))
  await app.driver.setWindowRect({ width: 640, height: 480 })
  await until('the zoomed viewport', 'return window.innerWidth === 320 && window.innerHeight === 240')
  const problems = []
  async function check(state) {
    await app.driver.execute('window.scrollTo(0, 0)')
    await shot(`zoom-200 ${state}`)
    for (const problem of await app.driver.execute(layoutProblems)) problems.push(`${state}: ${problem}`)
  }
  await goTo('Not al', 'Sen konuş, o not alsın.')
  await check('capture idle')
  await goTo('Geçmiş', 'Geçmiş')
  await check('history list')
  await press(Key.Tab)
  await press(Key.Tab)
  await press(Key.Enter)
  await until('the dialog', 'return document.querySelector("[role=dialog] .dialog-text") !== null')
  await check('history detail dialog')
  await press(Key.Escape)
  await until('the dialog to close', 'return document.querySelector("[role=dialog]") === null')
  await tabTo('the page heading', '(e) => e.tagName === "H1"', { shift: true }).catch(() => {})
  for (const [label, title] of [
    ['Görevler', 'Görevler'],
    ['Takvim', 'Bugünün takvimi'],
    ['Brief', 'Günlük özet'],
    ['Ayarlar', 'Ayarlar'],
  ]) {
    await goTo(label, title)
    await check(title)
  }
  assert.deepEqual(problems, [])
})

test('switching to an account without a calendar, from the keyboard: the calendar says it is not connected', async () => {
  await handOver(await signInLink(other))
  await until('the switch dialog', 'return document.querySelector("[role=dialog]") !== null')
  await tabToText('Geç')
  await press(Key.Enter)
  await until(
    'the other account',
    'return document.querySelector(".nav-item.current") !== null && !document.querySelector("[role=dialog]")',
  )
  await goTo('Takvim', 'Bugünün takvimi')
  await untilText('Google Takvim bağlı değil — mobil uygulamadan Google ile giriş yaparak bağlayabilirsin.')
  await audit('calendar not connected (200 % zoom, smallest window)')
})

test('no state has a serious or critical axe-core finding', () => {
  assert.deepEqual(
    axe.serious().map(({ state, rule, impact, count, targets }) => ({ state, rule, impact, count, targets })),
    [],
  )
})
