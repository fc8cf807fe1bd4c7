// Notes the user finished that the service has not yet confirmed, kept by the
// native side on disk (plugin:outbox) per account, and sent until it answers
// with the created note: at start-up, whenever any request succeeds, and on a
// back-off timer (1 s doubling to 60 s). A note is only ever sent while the
// account it was dictated under is signed in. Each note carries its own
// Idempotency-Key, so a post whose answer was lost and is sent again makes no
// second note on a service that honours the key (at least once on one that
// ignores it).
//
// The outbox is for posts that got no answer (or a 5xx, or whose token could
// not be renewed). A note the service refused (any other 4xx) is not sent
// again by itself: it waits with the service's reason until the user sends,
// changes or deletes it. Each waiting note is tried on its own, so neither a
// refused note nor one that fails holds back the notes behind it.
import { reactive, watch } from 'vue'
import { onServiceAnswer } from '../api/client.js'
import { createTranscript } from '../api/transcripts.js'
import { serviceMessage } from '../helpers/failures.js'
import { retryDelayAfter } from '../helpers/retryDelay.js'
import { userStore } from '../api/session.js'
import { invoke, listen } from './bridge.js'

// `waiting`: the signed-in account's notes, oldest first, as the native side
// holds them ({ id, key, text, created_at_ms, on_disk }); `sending`: ids being
// posted; `available`: whether the native outbox works; `notice`: what the
// native side had to say once about its file; `state`: whether what it keeps
// reaches the disk ("ready", "waiting-for-file", "disk-full", "not-writable",
// "unavailable"), with the file's `path`; `refused`: the service's reason for
// each refused note, by the note's key.
export const outbox = reactive({
  waiting: [],
  sending: new Set(),
  available: true,
  notice: '',
  state: 'ready',
  path: '',
  refused: {},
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

const refusedFallbackText = 'Not gönderilemedi, tekrar deneyin.'

// The service answered and will not take the note as it is: a 4xx other than
// an authorisation failure (401, renewed by the client first) and other than
// "not now" (408, 429), which are tried again like a post without an answer.
export function isRefusal(error) {
  const status = error?.response?.status
  return Number.isInteger(status) && status >= 400 && status < 500 && ![401, 408, 429].includes(status)
}

// The reasons are kept beside the notes, in the page's local storage, so a
// refused note is not posted again after a restart either.
const kRefusedKey = 'kelvora.outbox-refused'

function storage() {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function loadRefused() {
  try {
    const kept = JSON.parse(storage()?.getItem(kRefusedKey) ?? '{}')
    outbox.refused = kept && typeof kept === 'object' && !Array.isArray(kept) ? kept : {}
  } catch {
    outbox.refused = {}
  }
}

function saveRefused(refused) {
  outbox.refused = refused
  try {
    storage()?.setItem(kRefusedKey, JSON.stringify(refused))
  } catch {
    // Kept in memory for this run.
  }
}

function markRefused(note, message) {
  saveRefused({ ...outbox.refused, [note.key]: message })
}

function unmarkRefused(note) {
  if (!(note.key in outbox.refused)) return
  const { [note.key]: _gone, ...rest } = outbox.refused
  saveRefused(rest)
}

export function refusalOf(note) {
  return outbox.refused[note.key] ?? null
}

const retryable = (note) => refusalOf(note) === null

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
// with it, unless `clearDraft` is false) and resolves with the note once it is
// there; rejects when it could not be kept.
export async function keepNote(text, { clearDraft = true } = {}) {
  const account = currentAccount()
  if (!account) throw new Error('outbox: no account')
  const note = await call('add', { account, text, clear_draft: clearDraft })
  const kept = { ...note, account }
  if (account === currentAccount()) outbox.waiting = [...outbox.waiting, kept]
  return kept
}

const inFlight = new Map()

// Posts one kept note with its key and takes it out of the outbox once the
// service answered with the created note; resolves with that answer's body.
// A note of another account than the signed-in one is not sent. A refusal is
// kept with the note (see isRefusal); any other failure is tried again later.
export function sendNote(note) {
  const running = inFlight.get(note.id)
  if (running) return running
  const sending = (async () => {
    if (note.account !== currentAccount()) throw new Error('outbox: another account is signed in')
    let data
    try {
      ;({ data } = await createTranscript(note.text, { idempotencyKey: note.key }))
    } catch (error) {
      if (isRefusal(error)) markRefused(note, serviceMessage(error, refusedFallbackText))
      throw error
    }
    if (data?.transcript?.id === undefined) throw new Error('outbox: no note in the answer')
    await call('remove', { account: note.account, id: note.id }).catch(() => {})
    outbox.waiting = outbox.waiting.filter((n) => n.id !== note.id)
    unmarkRefused(note)
    return data
  })()
  inFlight.set(note.id, sending)
  outbox.sending = new Set([...outbox.sending, note.id])
  const done = () => {
    inFlight.delete(note.id)
    outbox.sending = new Set([...outbox.sending].filter((id) => id !== note.id))
  }
  sending.then(done, (error) => {
    done()
    if (!isRefusal(error)) retryLater()
  })
  return sending
}

// Deletes a waiting note for good (the page asks the user first).
export async function deleteNote(note) {
  await call('remove', { account: currentAccount(), id: note.id })
  outbox.waiting = outbox.waiting.filter((n) => n.id !== note.id)
  unmarkRefused(note)
}

// A refused note changed by the user: the new text is kept as a note of its
// own (with a key of its own: it is not the post the service refused) before
// the old one goes, then sent. Resolves as sendNote does.
export async function replaceNote(note, text) {
  const replacement = await keepNote(text, { clearDraft: false })
  await deleteNote(note).catch(() => {})
  return sendNote(replacement)
}

let flushing = null
let failures = 0
let retryTimer = null
let delayScale = 1

function retryLater() {
  if (retryTimer !== null || !outbox.waiting.some(retryable)) return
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

// Sends every waiting note of the signed-in account that was not refused,
// oldest first, each on its own: one that fails waits for the timer (which
// sendNote arranges) and the next is tried all the same.
export function flushOutbox() {
  if (flushing) return flushing
  flushing = (async () => {
    try {
      await refresh()
      let failed = false
      for (const note of outbox.waiting.filter(retryable)) {
        await sendNote(note).catch((error) => {
          if (!isRefusal(error)) failed = true
        })
      }
      if (!failed) stopRetrying()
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
  loadRefused()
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
    if (!sentByUs && outbox.waiting.some(retryable)) flushOutbox()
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
  saveRefused({})
  outbox.state = 'ready'
  outbox.path = ''
}
