// ctest-timeout: 900
// ctest-resource-lock: kelvora_port_8787
// Notes are never lost, on the real app against the reference service with the
// virtual microphone: finished notes wait on disk (plugin:outbox) until the
// service has them, through a SIGKILL and a refused renewal, exactly once, and
// only under their own account; the text being dictated survives a SIGKILL
// sent the moment a passage appears, the window being closed and a sign-in
// link of the same account; a damaged outbox file is moved aside and said so
// once; a locked one is waited for.
//
// The pages reach the service at the address compiled into them
// (http://127.0.0.1:8787/api unless the build was given another), so this test
// needs that port free.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { promisify } from 'node:util'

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
import { apiBase, serviceClient, signInLink, startReferenceService } from './lib/reference-service.js'
import { invoke } from './lib/webdriver.js'

const run = promisify(execFile)
const SPOKEN = 'Kelvora deneme kaydı.' // what the generated test models always recognise
const ayse = { email: 'ayse@kelvora.test', name: 'Ayşe' }
const mehmet = { email: 'mehmet@kelvora.test', name: 'Mehmet' }

let work
let session
let pulseDir
let speechWav
let service
let app
let starts = 0
const { until, untilText, click, texts, agreeToSignIn } = pageHelpers(() => app)

const startService = async () => {
  service = await startReferenceService(work)
}
const stopService = async () => {
  await service.stop()
  service = null
}

// The driver is the app's parent; a wrapper records the app's own pid, so the
// test can kill exactly that process.
const pidFile = () => path.join(session.root, `app-${starts}.pid`)
async function startApp() {
  starts += 1
  const file = pidFile()
  const wrapper = (exe) => {
    const script = path.join(path.dirname(exe), 'run-with-pid.sh')
    writeFileSync(script, `#!/bin/sh\necho $$ > "${file}"\nexec "${exe}" "$@"\n`)
    chmodSync(script, 0o755)
    return script
  }
  app = await driveAppInSession(session, { dir: `app-${starts}`, wrapper })
}

// Gone, or only a zombie left for the driver to reap.
function gone(pid) {
  try {
    return / Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8').split(')').at(-1))
  } catch {
    return true
  }
}

async function killApp() {
  const pid = Number(readFileSync(pidFile(), 'utf8'))
  process.kill(pid, 'SIGKILL')
  await waitFor(() => gone(pid), 10_000, 'the app to die')
  await app.driver.deleteSession().catch(() => {})
  app = null
}

// As the user closes it. The page's own window.close() is honoured only while
// the window's history holds one entry, so this comes before any navigation.
async function closeApp() {
  const pid = Number(readFileSync(pidFile(), 'utf8'))
  await app.driver.execute('setTimeout(() => window.close(), 100);')
  await waitFor(() => gone(pid), 30_000, 'the app to end')
  await app.driver.deleteSession().catch(() => {})
  app = null
}

async function handOver(link) {
  const copy = session.spawn(app.exe, [link], { log: `handover-${Date.now()}.log` })
  assert.equal((await waitForExit(copy, 30_000)).code, 0)
}

const mainLayout = () =>
  until(
    'the main layout',
    'return document.querySelector(".nav-item.current")?.textContent.trim() === "Not al"',
    [],
    60_000,
  )

// Signed out: the link (made at the service's sign-in page, not asked for by
// the app) is taken once the user agrees.
async function signInAs(who) {
  await handOver(await signInLink(who))
  await agreeToSignIn()
  await until(`${who.email} signed in`, 'return document.querySelector(".nav-item") !== null')
}

// The service's view of an account, through a session of the test's own.
async function serviceAs(who) {
  const api = await serviceClient(await signInLink(who))
  const get = async (route) => (await api('GET', route)).body
  const me = await get('/users/me')
  // Every page of them: the service gives ten a page.
  const notes = async () => {
    const all = []
    for (let page = 1; ; page++) {
      const { data, meta } = await get(`/transcripts?page=${page}`)
      all.push(...data.map((n) => n.raw_text))
      if (page >= (meta?.last_page ?? 1)) return all
    }
  }
  return { account: `id:${me.id}`, notes }
}

const waiting = async (account) => (await invoke(app.driver, 'plugin:outbox|waiting', { account })).value

// One spoken passage from the microphone button (or "Evet, devam").
async function dictate(button = '.mic-button') {
  await until('the microphone', `return document.querySelector(${JSON.stringify(button)}) !== null`)
  await app.driver.click(await app.driver.findElement(button))
  await untilText('Dinliyorum… (durunca otomatik durur)')
  await playToRecorder(pulseDir, speechWav)
  await untilText('Eklemek istediğin başka bir şey var mı?', 90_000)
}

// A note finished and sent: the page asks for its category.
async function finishNote() {
  await click('button', 'Hayır, bitir')
  await untilText('Bunu hangi kategoriye kaydedeyim?')
}

// Away and back to a capture page of its own, for the next note.
async function newCapturePage() {
  await click('.nav-item', 'Geçmiş')
  await click('.nav-item', 'Not al')
}

// A note finished while the service cannot take it: kept, then a new one.
async function finishUnsent() {
  await click('button', 'Hayır, bitir')
  await untilText('Not bu bilgisayarda saklandı')
  await click('button', 'Yeni not')
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kelvora-outbox-'))
  pulseDir = path.join(work, 'pulse')
  // Made now: made only once the app listens, on a busy machine the speech
  // could come later than the two seconds of silence that end a recording.
  speechWav = path.join(work, 'speech.wav')
  await makeSpeech(speechWav, 'Toplantı notu.')
  session = await startListeningSession(pulseDir)
  await startService()
  await startApp()
})

after(async () => {
  await app?.driver.deleteSession().catch(() => {})
  await stopListeningSession(session, pulseDir)
  await service?.stop()
  if (work && process.env.KELVORA_KEEP_TEST_DIRS !== '1') rmSync(work, { recursive: true, force: true })
})

test(
  'two notes finished with the service down survive a SIGKILL and arrive exactly once',
  { timeout: 300_000 },
  async () => {
    await signInAs(ayse)
    const theService = await serviceAs(ayse)
    await stopService()
    for (let i = 0; i < 2; i++) {
      await dictate()
      await finishUnsent()
    }
    assert.equal((await waiting(theService.account)).length, 2)
    await killApp()

    await startApp()
    await untilText("Kelvora'ya ulaşılamıyor.")
    await startService()
    // Nobody clicks: the app tries again by itself and sends what waited.
    await waitFor(async () => (await theService.notes()).length >= 2, 90_000, 'both notes on the service')
    await sleep(2000)
    assert.deepEqual(await theService.notes(), [SPOKEN, SPOKEN])
    await waitFor(async () => (await waiting(theService.account)).length === 0, 30_000, 'the outbox to empty')
    assert.ok(!(await app.driver.execute('return document.body.innerText')).includes('Gönderilmeyi bekliyor'))
  },
)

// Resolves the moment the capture page shows a recognised passage (a
// mutation observer in the page answers as soon as the view has changed).
const passageShown = () =>
  app.driver.executeAsync(`
    const done = arguments[0]
    const shown = () =>
      document.querySelector('.note-box') !== null &&
      document.body.innerText.includes('Eklemek istediğin başka bir şey var mı?')
    if (shown()) return done(true)
    new MutationObserver((_, observer) => {
      if (!shown()) return
      observer.disconnect()
      done(true)
    }).observe(document.body, { childList: true, subtree: true, characterData: true })`)

test(
  'the text being dictated survives a SIGKILL the moment it appears, and the window being closed',
  { timeout: 300_000 },
  async () => {
    for (const end of [closeApp, killApp]) {
      await mainLayout()
      await until('the microphone', 'return document.querySelector(".mic-button") !== null')
      await app.driver.click(await app.driver.findElement('.mic-button'))
      await untilText('Dinliyorum… (durunca otomatik durur)')
      await playToRecorder(pulseDir, speechWav)
      // No time for a delayed write: the passage is on disk before it is shown.
      await passageShown()
      await end()
      await startApp()
      await mainLayout()
      await untilText('Eklemek istediğin başka bir şey var mı?')
      assert.deepEqual(await texts('.note-box'), [SPOKEN], end.name)
      // Dictation goes on where it stopped.
      await dictate('.pill-button')
      assert.deepEqual(await texts('.note-box'), [`${SPOKEN} ${SPOKEN}`], end.name)
      await finishNote()
      await newCapturePage()
    }
  },
)

test(
  'an edit of the dictated text survives a SIGKILL, and the edited text is the note',
  { timeout: 300_000 },
  async () => {
    const theService = await serviceAs(ayse)
    await mainLayout()
    await dictate()
    // The focus is in the note's field, after its text: typed keys correct it there.
    const typed = ' Düzeltildi, Ayşe.'
    await app.driver.performActions([
      {
        type: 'key',
        id: 'keyboard',
        actions: [...typed].flatMap((value) => [
          { type: 'keyDown', value },
          { type: 'keyUp', value },
        ]),
      },
    ])
    const edited = SPOKEN + typed
    assert.deepEqual(await texts('.note-box'), [edited])
    await sleep(1500) // the draft is written at most a second after the text
    await killApp()
    await startApp()
    await mainLayout()
    await untilText('Eklemek istediğin başka bir şey var mı?')
    assert.deepEqual(await texts('.note-box'), [edited])
    await finishNote()
    assert.ok((await theService.notes()).includes(edited), 'the edited text on the service')
    await newCapturePage()
  },
)

test('a sign-in link of the same account keeps the text being dictated', { timeout: 180_000 }, async () => {
  await mainLayout()
  await dictate()
  // Marks this page, so the test knows when the frame has built a new one.
  await app.driver.execute('document.querySelector("section.home").dataset.before = "1"')
  await handOver(await signInLink(ayse))
  await until(
    'a new capture page',
    'const home = document.querySelector("section.home"); return home !== null && !home.dataset.before',
    [],
    30_000,
  )
  await untilText('Eklemek istediğin başka bir şey var mı?')
  assert.deepEqual(await texts('.note-box'), [SPOKEN])
  await finishNote()
  await newCapturePage()
})

test(
  'a note whose renewal is refused while it is sent waits, and arrives once the account is back',
  { timeout: 180_000 },
  async () => {
    const theService = await serviceAs(ayse)
    const before = (await theService.notes()).length
    await mainLayout()
    await dictate()
    // Every session of the account ends on the service's side, the test's too.
    await run('sqlite3', [path.join(work, 'service-data', 'kelvora.sqlite3'), 'DELETE FROM tokens;'], {
      timeout: 10_000,
    })
    await click('button', 'Hayır, bitir')
    await untilText('Devam etmek için giriş yap')
    await signInAs(ayse)
    const again = await serviceAs(ayse)
    await waitFor(async () => (await again.notes()).length === before + 1, 60_000, 'the note on the service')
    await sleep(2000)
    assert.equal((await again.notes()).length, before + 1)
    assert.deepEqual(await waiting(again.account), [])
  },
)

test(
  'a note of one account is not sent while another is signed in, and goes once it is back',
  { timeout: 240_000 },
  async () => {
    const first = await serviceAs(ayse)
    const second = await serviceAs(mehmet)
    const before = (await first.notes()).length
    await mainLayout()
    await stopService()
    try {
      await dictate()
      await finishUnsent()
      await click('button', 'Çıkış')
      await untilText('Devam etmek için giriş yap')
    } finally {
      await startService()
    }
    await signInAs(mehmet)
    await mainLayout()
    await sleep(5000)
    assert.deepEqual(await second.notes(), [])
    assert.equal((await first.notes()).length, before)
    assert.ok(!(await app.driver.execute('return document.body.innerText')).includes('Gönderilmeyi bekliyor'))

    await click('button', 'Çıkış')
    await untilText('Devam etmek için giriş yap')
    await signInAs(ayse)
    await waitFor(async () => (await first.notes()).length === before + 1, 60_000, 'the note under its own account')
    assert.deepEqual(await second.notes(), [])
  },
)

test(
  'a damaged outbox file: the app says so once, moves it aside and keeps working',
  { timeout: 240_000 },
  async () => {
    const theService = await serviceAs(ayse)
    const before = (await theService.notes()).length
    await killApp()
    const folder = path.join(session.root, 'home', '.local', 'share', 'tr.kelvora.desktop')
    mkdirSync(folder, { recursive: true })
    for (const name of readdirSync(folder)) {
      if (name.startsWith('outbox.sqlite3')) rmSync(path.join(folder, name), { force: true })
    }
    writeFileSync(path.join(folder, 'outbox.sqlite3'), Buffer.alloc(8192, 0x5a))

    await startApp()
    await mainLayout()
    await untilText('Bekleyen notların dosyası bozuk olduğu için okunamadı')
    assert.ok(readdirSync(folder).some((name) => name.startsWith('outbox.sqlite3.damaged-')))
    await dictate()
    await finishNote()
    assert.equal((await theService.notes()).length, before + 1)

    // Said once: the next start has a good file and nothing to say.
    await killApp()
    await startApp()
    await mainLayout()
    await sleep(1000)
    assert.ok(!(await app.driver.execute('return document.body.innerText')).includes('Bekleyen notların dosyası'))
  },
)

test(
  'an outbox file another program holds locked: the page says the notes wait for it, and they go once it is free',
  { timeout: 240_000 },
  async () => {
    const theService = await serviceAs(ayse)
    const before = (await theService.notes()).length
    await killApp()
    const folder = path.join(session.root, 'home', '.local', 'share', 'tr.kelvora.desktop')
    const file = path.join(folder, 'outbox.sqlite3')
    const asideBefore = readdirSync(folder).filter((name) => name.includes('.damaged-')).length
    // Two notes an earlier run kept and did not send.
    const rows = ['Kilitli birinci.', 'Kilitli ikinci.']
      .map((text) => `('${theService.account}', '${randomBytes(16).toString('hex')}', '${text}', ${Date.now()})`)
      .join(', ')
    await run('sqlite3', [file, `INSERT INTO notes (account, key, text, created_at_ms) VALUES ${rows};`], {
      timeout: 10_000,
    })
    // Another program takes the file for a while.
    const holder = session.spawn(
      'python3',
      [
        '-c',
        'import sqlite3, sys, time\n' +
          'db = sqlite3.connect(sys.argv[1], isolation_level=None)\n' +
          'db.execute("PRAGMA locking_mode=EXCLUSIVE"); db.execute("BEGIN EXCLUSIVE")\n' +
          'open(sys.argv[2], "w").close(); time.sleep(12)',
        file,
        path.join(session.root, 'locked'),
      ],
      { log: 'lock-holder.log' },
    )
    await waitFor(() => existsSync(path.join(session.root, 'locked')), 10_000, 'the lock to be taken')

    await startApp()
    await mainLayout()
    await untilText('Bekleyen notlar dosyayı bekliyor')
    await waitForExit(holder, 30_000)
    await waitFor(async () => (await theService.notes()).length === before + 2, 60_000, 'both notes on the service')
    assert.deepEqual((await theService.notes()).slice(0, 2).sort(), ['Kilitli birinci.', 'Kilitli ikinci.'])
    await waitFor(
      async () => !(await app.driver.execute('return document.body.innerText')).includes('dosyayı bekliyor'),
      10_000,
      'the notice to go',
    )
    assert.equal(readdirSync(folder).filter((name) => name.includes('.damaged-')).length, asideBefore)
  },
)

// Stands on the pages' address in front of the service on `port`, and cuts
// the connection of the first note post once the service has answered it:
// the note is made, its answer lost.
async function replyLosingProxy(port) {
  const { createServer } = await import('node:http')
  let lost = 0
  const proxy = createServer(async (req, res) => {
    const reply = await forward(port, req, await requestBody(req))
    if (req.method === 'POST' && req.url === '/api/transcripts' && lost === 0) {
      lost += 1
      req.socket.destroy()
      return
    }
    res.writeHead(reply.status, reply.headers).end(reply.body)
  })
  await new Promise((resolve) => proxy.listen(Number(apiBase.port), apiBase.hostname, resolve))
  return { lost: () => lost, close: () => new Promise((resolve) => proxy.close(resolve)) }
}

test('a post whose answer is lost makes exactly one note after the retries', { timeout: 180_000 }, async () => {
  const theService = await serviceAs(ayse)
  const before = (await theService.notes()).length
  await mainLayout()
  // The same service data behind the proxy, on a port of its own.
  await stopService()
  const port = await freePort()
  const behind = session.spawn(
    SERVER,
    ['--port', String(port), '--bind', '127.0.0.1', '--data-dir', path.join(work, 'service-data')],
    { log: 'service-behind-proxy.log' },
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
  const proxy = await replyLosingProxy(port)
  try {
    await dictate()
    await click('button', 'Hayır, bitir')
    await untilText('Not bu bilgisayarda saklandı')
    assert.equal(proxy.lost(), 1)
    await waitFor(async () => (await waiting(theService.account)).length === 0, 60_000, 'the retry to be answered')
    await sleep(2000)
    assert.equal((await theService.notes()).length, before + 1)
  } finally {
    await proxy.close()
    await session.stopProcess(behind)
    await startService()
  }
})
