// ctest-timeout: 420
// ctest-resource-lock: kelvora_port_8787
// A note the service refuses leaves the outbox's retry loop, on the real app
// with the virtual microphone: the reference service sits behind a proxy on
// the pages' address that refuses one note with a 422 and, for a while,
// answers nothing at all. The two notes that got no answer arrive once the
// service is back; the refused one shows the service's message, is not posted
// again by itself, and goes when the user sends it again.
//
// The pages reach the service at the address compiled into them
// (http://127.0.0.1:8787/api unless the build was given another), so this test
// needs that port free.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

import {
  SERVER,
  driveAppInSession,
  freePort,
  startListeningSession,
  stopListeningSession,
  waitFor,
  waitForExit,
} from './lib/launcher.js'
import { forward, requestBody } from './lib/forward.js'
import { pageHelpers } from './lib/page.js'
import { makeSpeech, playToRecorder } from './lib/voice-session.js'
import { apiBase, serviceClient, signInLink } from './lib/reference-service.js'

const REFUSAL = 'Bu not şu an işlenemiyor.'
const who = { email: 'reddedilen@kelvora.test', name: 'Deneme' }

let work
let session
let pulseDir
let speechWav
let behind
let proxy
let app
const { until, untilText, click, texts, agreeToSignIn } = pageHelpers(() => app)

// In front of the service on `port`, at the pages' address. `mode`:
// "up" passes everything on; "refuse" answers the next note post 422 and
// keeps refusing that note (by its Idempotency-Key) while `refusing`; "away"
// drops every request unanswered. Counts the note posts by key.
async function startProxy(port) {
  const state = { mode: 'up', refusing: true, refused: new Set(), posts: new Map() }
  const server = createServer(async (req, res) => {
    const body = await requestBody(req)
    const key = req.headers['idempotency-key']
    const notePost = req.method === 'POST' && req.url === '/api/transcripts'
    if (notePost) state.posts.set(key, (state.posts.get(key) ?? 0) + 1)
    if (state.mode === 'away') return req.socket.destroy()
    if (notePost && (state.mode === 'refuse' || (state.refusing && state.refused.has(key)))) {
      state.refused.add(key)
      if (state.mode === 'refuse') state.mode = 'up'
      return res
        .writeHead(422, {
          'Content-Type': 'application/json',
          'Access-Control-Allow-Origin': req.headers.origin ?? '*',
        })
        .end(JSON.stringify({ message: REFUSAL }))
    }
    const reply = await forward(port, req, body)
    res.writeHead(reply.status, reply.headers).end(reply.body)
  })
  await new Promise((resolve) => server.listen(Number(apiBase.port), apiBase.hostname, resolve))
  return { state, close: () => new Promise((resolve) => server.close(resolve)) }
}

async function handOver(link) {
  const copy = session.spawn(app.exe, [link], { log: `handover-${Date.now()}.log` })
  assert.equal((await waitForExit(copy, 30_000)).code, 0)
}

// One passage from the microphone, finished with "Hayır, bitir".
async function dictateAndFinish() {
  await until('the microphone', 'return document.querySelector(".mic-button") !== null')
  await app.driver.click(await app.driver.findElement('.mic-button'))
  await untilText('Dinliyorum… (durunca otomatik durur)')
  await playToRecorder(pulseDir, speechWav)
  await untilText('Eklemek istediğin başka bir şey var mı?', 90_000)
  await click('button', 'Hayır, bitir')
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kelvora-refused-'))
  pulseDir = path.join(work, 'pulse')
  speechWav = path.join(work, 'speech.wav')
  await makeSpeech(speechWav, 'Toplantı notu.')
  session = await startListeningSession(pulseDir)
  const port = await freePort()
  behind = session.spawn(
    SERVER,
    ['--port', String(port), '--bind', '127.0.0.1', '--data-dir', path.join(work, 'data')],
    {
      log: 'service.log',
    },
  )
  await waitFor(
    () =>
      fetch(`http://127.0.0.1:${port}/api/users/me`, { signal: AbortSignal.timeout(1000) }).then(
        () => true,
        () => false,
      ),
    20_000,
    'the service behind the proxy',
  )
  proxy = await startProxy(port)
  app = await driveAppInSession(session)
})

after(async () => {
  await app?.driver.deleteSession().catch(() => {})
  await proxy?.close()
  if (behind) await session.stopProcess(behind)
  await stopListeningSession(session, pulseDir)
  if (work && process.env.KELVORA_KEEP_TEST_DIRS !== '1') rmSync(work, { recursive: true, force: true })
})

test(
  'a note refused with a 422 beside two that got no answer: the two arrive, the refused one waits for the user',
  { timeout: 360_000 },
  async () => {
    await untilText('Devam etmek için giriş yap')
    await handOver(await signInLink(who))
    await agreeToSignIn()
    await until('the capture page', 'return document.querySelector(".mic-button") !== null', [], 60_000)
    const api = await serviceClient(await signInLink(who))
    const notes = async () => (await api('GET', '/transcripts?page=1')).body.data

    proxy.state.mode = 'refuse'
    await dictateAndFinish()
    await untilText(REFUSAL)
    assert.ok(
      (await texts('[role=status]')).includes(
        'Not bu bilgisayarda saklandı; sen yeniden gönderene ya da silene kadar gönderilmeyecek.',
      ),
    )
    const [refusedKey] = proxy.state.refused
    await click('button', 'Yeni not')

    proxy.state.mode = 'away'
    for (let i = 0; i < 2; i++) {
      await dictateAndFinish()
      await untilText('Not bu bilgisayarda saklandı')
      await click('button', 'Yeni not')
    }
    proxy.state.mode = 'up'
    await waitFor(async () => (await notes()).length === 2, 90_000, 'the two notes without an answer on the service')
    // The timer and every successful request had their chance to post it again.
    await sleep(5000)
    assert.equal(proxy.state.posts.get(refusedKey), 1, 'the refused note was posted once')
    await click('button', 'Gönderilmeyi bekliyor: 1 not, 1 not geri çevrildi')
    assert.deepEqual(await texts('.outbox-refusal'), [`Kelvora bu notu almadı: ${REFUSAL}`])

    // The user sends it again, once the service would take it.
    proxy.state.refusing = false
    await click('button', 'Yeniden gönder')
    await waitFor(async () => (await notes()).length === 3, 30_000, 'the refused note, sent by the user')
    assert.equal(proxy.state.posts.get(refusedKey), 2)
    await until('the list to empty', 'return !document.body.innerText.includes("Gönderilmeyi bekliyor")')
  },
)
