// Notes the user finished that the service has not yet confirmed, kept by the
// native side on disk (plugin:outbox) per account, and sent until it answers
// with the created note: at start-up, whenever any request succeeds, and on a
// back-off timer (1 s doubling to 60 s). A note is only ever sent while the
// account it was dictated under is signed in. Each note carries its own
// Idempotency-Key, so a post whose answer was lost and is sent again makes no
// second note on a service that honours the key (at least once on one that
// ignores it).
import { reactive, watch } from 'vue'
import { invoke, listen } from './bridge.js'
import { onServiceAnswer } from './client.js'
import { userStore } from './session.js'
import { createTranscript } from './transcripts.js'

export const kFirstRetryMs = 1000
export const kLastRetryMs = 60_000

// `waiting`: the signed-in account's notes, oldest first, as the native side
// holds them ({ id, key, text, created_at_ms, on_disk }); `sending`: ids being
// posted; `available`: whether the native outbox works; `notice`: what the
// native side had to say once about its file; `state`: whether what it keeps
// reaches the disk ("ready", "waiting-for-file", "disk-full", "not-writable",
// "unavailable"), with the file's `path`.
export const outbox = reactive({
  waiting: [],
  sending: new Set(),
  available: true,
  notice: '',
  state: 'ready',
  path: '',
})

// What the page says about the file the notes are kept in, or '' when all is well.
export function outboxStateText(state = outbox.state) {
  switch (state) {
    case 'waiting-for-file':
      return 'Bekleyen notlar dosyayı bekliyor: notların dosyasını şu an başka bir program kullanıyor. Dosya serbest kalınca notlar burada görünecek; bu arada bitirdiğin notlar bellekte tutulur ve sonra dosyaya yazılır.'
    case 'disk-full':
      return "Disk dolu: not diske yazılamadı, şimdilik bellekte tutuluyor. Yer açılınca kendiliğinden diske yazılacak; o zamana kadar Kelvora'yı kapatırsan yazılamayan not kaybolur."
    case 'not-writable':
      return `Bekleyen notların dosyasına yazılamıyor (${outbox.path || 'dosya'}): dosyanın ya da klasörünün yazma izni yok. Notlar bu bilgisayarda saklanmadan doğrudan Kelvora'ya gönderilecek.`
    case 'unavailable':
      return "Bekleyen notların dosyası açılamadı. Notlar bu bilgisayarda saklanmadan doğrudan Kelvora'ya gönderilecek."
    default:
      return ''
  }
}

function applyStatus(status) {
  outbox.available = status?.available !== false
  if (typeof status?.state === 'string') outbox.state = status.state
  if (typeof status?.path === 'string') outbox.path = status.path
  if (typeof status?.notice === 'string') outbox.notice = status.notice
}

// The account a note belongs to: the service's user id, else the e-mail.
export function accountOf(user) {
  if (user?.id !== undefined && user?.id !== null) return `id:${user.id}`
  if (typeof user?.email === 'string' && user.email !== '') return `email:${user.email}`
  return null
}

const currentAccount = () => accountOf(userStore.user)

function call(op, args) {
  return invoke(`plugin:outbox|${op}`, args)
}

async function refresh(account = currentAccount()) {
  if (!account) {
    outbox.waiting = []
    return
  }
  try {
    const notes = await call('waiting', { account })
    if (account === currentAccount()) {
      outbox.waiting = (Array.isArray(notes) ? notes : []).map((note) => ({ ...note, account }))
    }
  } catch {
    outbox.available = false
  }
}

// Keeps `text` on disk under the signed-in account (the account's draft goes
// with it) and resolves with the note once it is there; rejects when it
// could not be kept.
export async function keepNote(text) {
  const account = currentAccount()
  if (!account) throw new Error('outbox: no account')
  const note = await call('add', { account, text, clear_draft: true })
  const kept = { ...note, account }
  if (account === currentAccount()) outbox.waiting = [...outbox.waiting, kept]
  return kept
}

const inFlight = new Map()

// Posts one kept note with its key and takes it out of the outbox once the
// service answered with the created note; resolves with that answer's body.
// A note of another account than the signed-in one is not sent.
export function sendNote(note) {
  const running = inFlight.get(note.id)
  if (running) return running
  const sending = (async () => {
    if (note.account !== currentAccount()) throw new Error('outbox: another account is signed in')
    const { data } = await createTranscript(note.text, { idempotencyKey: note.key })
    if (data?.transcript?.id === undefined) throw new Error('outbox: no note in the answer')
    await call('remove', { account: note.account, id: note.id }).catch(() => {})
    outbox.waiting = outbox.waiting.filter((n) => n.id !== note.id)
    return data
  })()
  inFlight.set(note.id, sending)
  outbox.sending = new Set([...outbox.sending, note.id])
  const done = () => {
    inFlight.delete(note.id)
    outbox.sending = new Set([...outbox.sending].filter((id) => id !== note.id))
  }
  sending.then(done, () => {
    done()
    retryLater()
  })
  return sending
}

// Deletes a waiting note for good (the page asks the user first).
export async function deleteNote(note) {
  await call('remove', { account: currentAccount(), id: note.id })
  outbox.waiting = outbox.waiting.filter((n) => n.id !== note.id)
}

// The wait before the next try after `failures` failed tries in a row.
export function retryDelayAfter(failures) {
  return Math.min(kFirstRetryMs * 2 ** Math.max(failures - 1, 0), kLastRetryMs)
}

let flushing = null
let failures = 0
let retryTimer = null
let delayScale = 1

function retryLater() {
  if (retryTimer !== null || outbox.waiting.length === 0) return
  failures += 1
  retryTimer = setTimeout(
    () => {
      retryTimer = null
      flushOutbox()
    },
    retryDelayAfter(failures) * delayScale,
  )
}

function stopRetrying() {
  if (retryTimer !== null) clearTimeout(retryTimer)
  retryTimer = null
  failures = 0
}

// Sends every waiting note of the signed-in account, oldest first, stopping
// at the first that fails (the timer tries again later).
export function flushOutbox() {
  if (flushing) return flushing
  flushing = (async () => {
    try {
      await refresh()
      for (const note of [...outbox.waiting]) await sendNote(note)
      stopRetrying()
    } catch {
      // retryLater() was arranged by sendNote
    } finally {
      flushing = null
    }
  })()
  return flushing
}

// Started once by the frame: follows the signed-in account, and sends what
// waits when the account signs in (also at start-up) and whenever the service
// answers a request.
export function startOutbox() {
  call('status', {})
    .then(applyStatus)
    .catch(() => {
      outbox.available = false
    })
  // The file came free, space came back, or a keep could not be written:
  // the list is read again (notes of a file that was locked appear now).
  listen('outbox-status', (event) => {
    applyStatus(event?.payload)
    if (outbox.state === 'ready') flushOutbox()
    else refresh()
  }).catch(() => {})
  watch(
    currentAccount,
    (account) => {
      stopRetrying()
      outbox.waiting = []
      if (account) flushOutbox()
    },
    { immediate: true },
  )
  onServiceAnswer((response) => {
    const sentByUs = response?.config?.headers?.['Idempotency-Key'] !== undefined
    if (!sentByUs && outbox.waiting.length > 0) flushOutbox()
  })
}

// The account's draft: what the capture page dictated but did not finish.
export async function readDraft() {
  const account = currentAccount()
  if (!account) return null
  const text = await call('get_draft', { account })
  return typeof text === 'string' && text !== '' ? text : null
}

export function writeDraft(text, account = currentAccount()) {
  if (!account) return Promise.reject(new Error('outbox: no account'))
  return call('set_draft', { account, text })
}

// For tests: forget everything between cases; `scale` shortens the waits.
export function resetOutboxForTests({ scale = 1 } = {}) {
  delayScale = scale
  stopRetrying()
  inFlight.clear()
  flushing = null
  outbox.waiting = []
  outbox.sending = new Set()
  outbox.available = true
  outbox.notice = ''
  outbox.state = 'ready'
  outbox.path = ''
}
