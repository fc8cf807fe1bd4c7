// ctest-timeout: 420
// ctest-resource-lock: kelvora_port_8787
// The pages when things go wrong, on the real app against the reference
// service: a sign-in link the service refuses shows why on the sign-in view;
// the capture page says that the test model simulates recognition; a
// recording of near-silence gives no note and says so; a note whose post finds
// the service gone keeps its text, and "Tekrar dene" saves it once the service
// is back; a page whose load fails offers
// "Tekrar dene"; another account's sign-in link while signed in asks first,
// and "Vazgeç" keeps the signed-in account.
//
// The pages reach the service at the address compiled into them
// (http://127.0.0.1:8787/api unless the build was given another), so this test
// needs that port free. Set KELVORA_SCREENSHOT_DIR to keep screenshots of the
// error and confirmation states.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

import { waitForExit } from './lib/launcher.js'
import { pageHelpers } from './lib/page.js'
import { apiBase, signInLink, startReferenceService } from './lib/reference-service.js'
import { startVoiceSession } from './lib/voice-session.js'
import { invoke } from './lib/webdriver.js'

const SPOKEN = 'Kelvora deneme kaydı.' // what the generated test models always recognise
const first = { email: 'ilk@kelvora.test', name: 'İlk Kullanıcı', plan: 'free', calendar: '1' }
const second = { email: 'ikinci@kelvora.test', name: 'İkinci Kullanıcı', plan: 'free', calendar: '1' }
const screenshotDir = process.env.KELVORA_SCREENSHOT_DIR

let work
let service
let voice
let session
let app
const { shot, until, untilText, click, texts, agreeToSignIn } = pageHelpers(() => app, screenshotDir)

// The service keeps its data in `work`, so a restart brings back the same
// users, sessions and notes.
const startService = async () => {
  service = await startReferenceService(work)
}
const stopService = async () => {
  await service.stop()
  service = null
}

// What the system does with a sign-in link: a second start of the app hands it over.
async function handOver(link) {
  const copy = session.spawn(app.exe, [link], { log: 'second-instance.log' })
  assert.equal((await waitForExit(copy, 30_000)).code, 0)
}

async function storedTokens() {
  const read = async (key) => (await invoke(app.driver, 'plugin:token-store|get', { key })).value
  return [await read('access_token'), await read('refresh_token')]
}

async function serviceGet(route) {
  const [token] = await storedTokens()
  const response = await fetch(`${apiBase.href}${route}`, {
    headers: { Authorization: `Bearer ${token}` },
    signal: AbortSignal.timeout(10_000),
  })
  return response.json()
}

// What the test says into the microphone.
const PASSAGE = 'Toplantı notu.'

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kelvora-page-failures-'))
  if (screenshotDir) mkdirSync(screenshotDir, { recursive: true })
  await startService()
  voice = await startVoiceSession(work, { phrases: [PASSAGE] })
  ;({ session, app } = voice)
})

after(async () => {
  await voice?.stop()
  await service?.stop()
  if (work && process.env.KELVORA_KEEP_TEST_DIRS !== '1') rmSync(work, { recursive: true, force: true })
})

test('a refused sign-in link shows why on the sign-in view; a good one signs in', async () => {
  await untilText('Devam etmek için giriş yap')
  // Links the app did not ask for: each is exchanged once the user agrees.
  await handOver('kelvora://auth/google?ticket=eskimis-bilet')
  await agreeToSignIn()
  await untilText('Giriş bileti geçersiz ya da süresi dolmuş.')
  await shot('signin-error')

  await handOver(await signInLink(first))
  await agreeToSignIn()
  await until(
    'the main layout on "Not al"',
    'return document.querySelector(".nav-item.current")?.textContent.trim() === "Not al"',
  )
})

test('the capture page says that recognition is simulated by the test model', async () => {
  await until('the notice', 'return document.querySelector("[role=note]") !== null')
  assert.deepEqual(await texts('[role=note]'), [
    'Deneme modeli kullanılıyor: konuşma tanınmaz, her kayıt aynı deneme cümlesini verir.',
  ])
})

test('a recording of near-silence gives no text: the page says so and posts nothing', async () => {
  await until('the microphone button', 'return document.querySelector(".mic-button") !== null')
  await app.driver.click(await app.driver.findElement('.mic-button'))
  await untilText('Dinliyorum… (durunca otomatik durur)')
  // Louder than digital silence, quieter than voice; the session ends by itself.
  await voice.noise(4, 0.01)
  await untilText('Ses algılanamadı. Tekrar deneyin.', 60_000)
  assert.ok(await app.driver.execute('return document.querySelector(".mic-button") !== null'))
  assert.deepEqual((await serviceGet('/transcripts?page=1')).data, [])
})

test(
  'a note posted while the service is away keeps its text, and "Tekrar dene" saves it once it is back',
  { timeout: 240_000 },
  async () => {
    await until('the microphone button', 'return document.querySelector(".mic-button") !== null')
    await app.driver.click(await app.driver.findElement('.mic-button'))
    await untilText('Dinliyorum… (durunca otomatik durur)')
    await voice.say(PASSAGE)
    await untilText('Eklemek istediğin başka bir şey var mı?', 90_000)

    await stopService()
    await click('button', 'Hayır, bitir')
    await untilText('Not gönderilemedi, tekrar deneyin.')
    assert.deepEqual(await texts('.note-box'), [SPOKEN])
    await shot('home-post-failed')

    await startService()
    await click('button', 'Tekrar dene')
    await untilText('Bunu hangi kategoriye kaydedeyim?')
    const { data } = await serviceGet('/transcripts?page=1')
    assert.deepEqual(
      data.map((note) => note.raw_text),
      [SPOKEN],
    )
  },
)

test('a page whose load fails shows its error, and "Tekrar dene" loads it once the service is back', async () => {
  await stopService()
  await click('.nav-item', 'Geçmiş')
  await untilText('Notlar alınamadı.')
  await shot('history-load-failed')
  await startService()
  await click('button', 'Tekrar dene')
  await until('the note in the list', 'return document.querySelectorAll(".transcript-item").length === 1')
  // The note whose category was never confirmed can be given one here.
  await click('.item-text', SPOKEN)
  await untilText('Bunu hangi kategoriye kaydedeyim?')
  await click('button', 'Kapat')
  await until('the note to close', 'return document.querySelector("[role=dialog]") === null')
})

test('another account\'s sign-in link asks first, and "Vazgeç" keeps the signed-in account', async () => {
  const before = await storedTokens()
  await handOver(await signInLink(second))
  await until('the confirmation', 'return document.querySelector("[role=dialog]") !== null')
  assert.match(
    await app.driver.execute('return document.querySelector("[role=dialog]").innerText'),
    /ikinci@kelvora\.test hesabına geçilsin mi\?/,
  )
  await shot('account-switch')
  assert.deepEqual(await storedTokens(), before)

  await click('[role=dialog] button', 'Vazgeç')
  await until('the confirmation to close', 'return document.querySelector("[role=dialog]") === null')
  assert.deepEqual(await storedTokens(), before)
  await click('.nav-item', 'Ayarlar')
  await untilText('İlk Kullanıcı · ilk@kelvora.test')
  assert.equal((await serviceGet('/users/me')).email, first.email)
})
