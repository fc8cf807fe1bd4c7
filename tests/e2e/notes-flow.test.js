// ctest-timeout: 600
// ctest-resource-lock: kelvora_port_8787
// ctest-labels: real_model
// The whole road of a user on the real app against the reference service:
// sign-in by deep link, a note of two spoken passages from the virtual
// microphone transcribed by the real whisper tiny model, history and search, a task ticked,
// calendar events added, the daily brief, the settings saved and the account
// deleted. The pages are driven through WebKitWebDriver like a user would.
//
// The app's pages reach the service at the address compiled into them
// (http://127.0.0.1:8787/api unless the build was given another), so this test
// needs that port free. Set KELVORA_SCREENSHOT_DIR to keep a screenshot of
// every page.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

import { realModel, waitForExit } from './lib/launcher.js'
import { startVoiceSession } from './lib/voice-session.js'
import { pageHelpers } from './lib/page.js'
import { invoke } from './lib/webdriver.js'
import { assertHeard, words } from './lib/words.js'
import { serviceClient, signInLink, signInLinkFor, startReferenceService } from './lib/reference-service.js'
import { installRecordingBrowser } from './lib/recording-browser.js'

const email = 'e2e@kelvora.test'
const screenshotDir = process.env.KELVORA_SCREENSHOT_DIR

let work
let server
let voice
let session
let app
let browser // what the app asked the browser to open
let api // the test's own view of the service, signed in as the same user
let spoken // the note's text as the capture page showed it
const { shot, until, untilText, byText, click, texts } = pageHelpers(() => app, screenshotDir)

// ---- the service and the microphone --------------------------------------

// The service's sign-in page stands in for Google's consent screen.
const signIn = () => signInLink({ email, name: 'Deneme Kullanıcı', plan: 'pro', calendar: '1' })

const say = (text) => voice.say(text)

// ---- the window ----------------------------------------------------------

const pageText = () => app.driver.execute('return document.body.innerText')

async function clickCss(selector, timeoutMs) {
  await until(selector, 'return document.querySelector(arguments[0]) !== null', [selector], timeoutMs)
  await app.driver.click(await app.driver.findElement(selector))
}

// Date and time fields take their value the way the webview's own picker sets it.
function setField(selector, value) {
  return app.driver.execute(
    `const field = document.querySelector(arguments[0]);
     field.value = arguments[1];
     field.dispatchEvent(new Event('input', { bubbles: true }));
     field.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, value],
  )
}

async function navigate(label, title) {
  await click('.nav-item', label)
  await until(`the page "${title}"`, 'return document.querySelector("h1")?.textContent.trim() === arguments[0]', [
    title,
  ])
  await until('the page to load', 'return !document.body.innerText.includes("Yükleniyor…")')
}

// One spoken passage: the microphone button (or "Evet, devam"), speech into the
// virtual microphone, and the core's silence, transcription and question.
async function recordPassage(startButton) {
  await app.driver.click(startButton)
  await untilText('Dinliyorum… (durunca otomatik durur)')
  await say(PASSAGE)
  await untilText('Eklemek istediğin başka bir şey var mı?', 90_000)
}

// ---- the flow --------------------------------------------------------------

// What the test says into the microphone, and the words the real model must
// hear in it: two of the three at least (it mishears the last word of
// espeak-ng's voice now and then, and on a loaded machine one more).
const PASSAGE = "Bu hafta sonu İstanbul'a gidiyorum."
const KEY_WORDS = ['hafta', 'sonu', 'istanbul']
const HEARD = { atLeast: 2 }

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kelvora-notes-flow-'))
  if (screenshotDir) mkdirSync(screenshotDir, { recursive: true })
  server = await startReferenceService(work)
  voice = await startVoiceSession(work, {
    phrases: [PASSAGE],
    model: realModel(),
    prepare: (s) => {
      browser = installRecordingBrowser(s.env.HOME)
    },
  })
  ;({ session, app } = voice)
})

after(async () => {
  await voice?.stop()
  await server?.stop()
  if (work && process.env.KELVORA_KEEP_TEST_DIRS !== '1') rmSync(work, { recursive: true, force: true })
})

test('signs in through the sign-in link handed to a second start of the app', async () => {
  await untilText('Devam etmek için giriş yap')
  await shot('signin')
  // The button asks the shell to open the service's start page in the
  // browser, which here only writes the address down; the test plays the
  // browser and hands the link on like the system would. The link answers the
  // app's own start address, so it is taken without a question.
  await click('button', 'Google ile giriş yap')
  const [start] = await browser.openedUrls(1)
  const link = await signInLinkFor(start, { email, name: 'Deneme Kullanıcı', plan: 'pro', calendar: '1' })
  assert.match(link, /^kelvora:\/\/auth\/google\?ticket=[^&]+&state=[0-9a-f]{32}$/)
  const second = session.spawn(app.exe, [link], { log: 'second-instance.log' })
  assert.equal((await waitForExit(second, 30_000)).code, 0)
  await until(
    'the main layout on "Not al"',
    'return document.querySelector(".nav-item.current")?.textContent.trim() === "Not al"',
  )
  api = await serviceClient(await signIn())
})

test(
  'records two spoken passages, posts them as one note and confirms its category',
  { timeout: 300_000 },
  async (t) => {
    await until('the microphone button', 'return document.querySelector(".mic-button") !== null')
    await shot('home')
    await recordPassage(await app.driver.findElement('.mic-button'))
    const [first] = await texts('.note-box')
    assertHeard(first, KEY_WORDS, HEARD)

    // The second passage's text follows the first after one space.
    await recordPassage(await byText('button', 'Evet, devam'))
    const [note] = await texts('.note-box')
    assert.ok(note.startsWith(`${first} `), `"${note}" does not go on from "${first}"`)
    assertHeard(note.slice(first.length + 1), KEY_WORDS, HEARD)
    spoken = note
    t.diagnostic(`heard: ${note}`)
    await shot('home-continue')

    await click('button', 'Hayır, bitir')
    await untilText('Bunu hangi kategoriye kaydedeyim?')
    const field = await app.driver.findElement('input[placeholder="Kategori adı"]')
    assert.equal(await app.driver.execute('return document.querySelector("button[type=submit]").disabled'), true)
    await app.driver.sendKeys(field, '  Test notları  ')
    await click('button', 'Kaydet')
    await untilText('Not kaydedildi — özet ve görevler arka planda çıkarılıyor.')

    const { body } = await api('GET', '/transcripts?page=1')
    assert.equal(body.data.length, 1)
    assert.equal(body.data[0].raw_text, spoken)
    assert.equal(body.data[0].category?.name, 'Test notları')
  },
)

test('finds the note in the history, and puts a suggestion of another note into the calendar', async () => {
  // A second note whose text the service draws a task and a calendar suggestion from.
  const posted = await api('POST', '/transcripts', {
    raw_text: 'Yarın saat onda ekip toplantısı var. Raporu hazırlamam lazım.',
    source: 'web',
  })
  assert.equal(posted.status, 201)
  const id = posted.body.transcript.id
  await api('POST', `/transcripts/${id}/confirm-category`, { category_name: 'İş' })
  const processedBy = Date.now() + 30_000
  while ((await api('GET', `/transcripts/${id}`)).body.note === null) {
    assert.ok(Date.now() < processedBy, 'the service did not process the note')
    await sleep(200)
  }

  await navigate('Geçmiş', 'Geçmiş')
  assert.equal((await texts('.transcript-item')).length, 2)
  const search = await app.driver.findElement('input[type="search"]')
  // A key word the note was heard with.
  await app.driver.sendKeys(
    search,
    KEY_WORDS.find((word) => words(spoken).includes(word)),
  )
  await until('one search hit', 'return document.querySelectorAll(".transcript-item").length === 1')
  assert.deepEqual(await texts('.item-text'), [spoken])
  await shot('history')

  await setField('input[type="search"]', '')
  await until('both notes again', 'return document.querySelectorAll(".transcript-item").length === 2')
  await click('.item-text', 'Yarın saat onda ekip toplantısı var. Raporu hazırlamam lazım.')
  await untilText('📅 Bunu takvime eklemek ister misin?')
  assert.match(await pageText(), /Raporu hazırlamam lazım/)
  await shot('history-dialog')
  await click('button', 'Evet, ekle')
  await untilText('✓ Takvime eklendi')
  assert.notEqual((await api('GET', `/transcripts/${id}`)).body.calendarEvent, null)
  await click('button', 'Kapat')
  await until('the dialog to close', 'return document.querySelector("[role=dialog]") === null')
})

test('ticks a task off', async () => {
  await navigate('Görevler', 'Görevler')
  assert.deepEqual(await texts('.task-content'), ['Raporu hazırlamam lazım'])
  await clickCss('.task-item input[type="checkbox"]')
  await until('the task struck through', 'return document.querySelector(".task-content.completed") !== null')
  await shot('tasks')
  const { body } = await api('GET', '/tasks?status=completed')
  assert.deepEqual(
    body.map((task) => task.content),
    ['Raporu hazırlamam lazım'],
  )
})

test("adds an event to today's calendar", async () => {
  await navigate('Takvim', 'Bugünün takvimi')
  const now = new Date()
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`
  await app.driver.sendKeys(await app.driver.findElement('input[placeholder="Başlık"]'), 'Uçtan uca toplantı')
  await setField('input[aria-label="Başlangıç"]', `${day}T12:00`)
  await setField('input[aria-label="Bitiş"]', `${day}T13:00`)
  await click('button', 'Ekle')
  await until(
    'the new event in the list',
    'return [...document.querySelectorAll(".event-title")].some((e) => e.textContent.trim() === "Uçtan uca toplantı")',
  )
  assert.equal(await app.driver.execute('return document.querySelector("input[placeholder=\'Başlık\']").value'), '')
  await shot('calendar')
})

test('reads the daily brief', async () => {
  await navigate('Brief', 'Günlük özet')
  assert.ok((await app.driver.execute('return document.querySelector(".brief-summary").textContent.trim()')).length > 0)
  assert.deepEqual(await texts('.section-heading'), ['Bugünün takvimi', 'Son notlar'])
  assert.match((await texts('.brief-events li'))[0], /^Uçtan uca toplantı — \S+/)
  await shot('brief')
})

test('saves the morning brief settings', async () => {
  await navigate('Ayarlar', 'Ayarlar')
  const text = await pageText()
  assert.match(text, /Deneme Kullanıcı · e2e@kelvora\.test/)
  assert.match(text, /Plan: Pro · AI: \d+\/\d+ bu ay/)
  await setField('input[type="time"]', '08:30')
  await clickCss('.listening-row input[type="checkbox"]')
  await click('button', 'Kaydet')
  await untilText('Kaydedildi')
  await shot('settings')
  const { body } = await api('GET', '/users/me')
  assert.deepEqual(body.brief_settings, { morning_brief_time: '08:30', continuous_listening_enabled: true })
})

test('deletes the account and ends on the sign-in view with no tokens', async () => {
  await click('button', 'Hesabımı silmek istiyorum')
  await click('button', 'Evet, kalıcı olarak sil')
  await untilText('Devam etmek için giriş yap')
  for (const key of ['access_token', 'refresh_token']) {
    assert.deepEqual(await invoke(app.driver, 'plugin:token-store|get', { key }), { ok: true, value: null }, key)
  }
  assert.equal((await api('GET', '/users/me')).status, 401)
})
