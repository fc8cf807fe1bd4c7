// @vitest-environment node
// The outbox against a real HTTP peer: notes are kept before they are sent,
// carry their own Idempotency-Key, leave only when the service answered with
// the created note, and are sent again at start-up, on any answer and on a
// timer, but only under the account they were dictated under.
import { afterAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { installFakeShell } from '../test-support/fakeShell.js'

const peer = await vi.hoisted(async () => {
  const { startPeer } = await import('../test-support/httpPeer.js')
  return startPeer()
})
vi.mock('../api/serviceUrls.js', () => ({ apiBaseUrl: `${peer.url}/api`, authBaseUrl: peer.url }))

const { apiClient } = await import('../api/client.js')
const { userStore } = await import('../api/session.js')
const { flushOutbox, keepNote, outbox, refusalOf, replaceNote, resetOutboxForTests, sendNote, startOutbox } =
  await import('./outbox.js')

const shell = installFakeShell()
afterAll(() => peer.close())

const ayse = { id: 1, email: 'ayse@kelvora.test' }
const mehmet = { id: 2, email: 'mehmet@kelvora.test' }

// A service that makes one note per key, as the reference service does, and
// can be switched off.
let up
let notes
function service() {
  return (request) => {
    if (!up) return { drop: true }
    if (request.method === 'POST' && request.path === '/api/transcripts') {
      const key = request.headers['idempotency-key']
      const known = notes.find((n) => n.key === key)
      const note = known ?? { id: notes.length + 1, key, raw_text: request.body.raw_text }
      if (!known) notes.push(note)
      return { status: 201, body: { transcript: { id: note.id }, suggested_category: null } }
    }
    return { status: 200, body: {} }
  }
}

const until = async (predicate, what) => {
  for (let waited = 0; !predicate(); waited += 10) {
    if (waited > 5000) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
}

startOutbox()

beforeEach(async () => {
  resetOutboxForTests({ scale: 0.05 })
  peer.reset()
  up = true
  notes = []
  peer.handle = service()
  shell.outbox.notes = []
  userStore.user = { ...ayse }
  await flushOutbox()
})

describe('outbox', () => {
  test('a kept note is posted with its key and leaves once the note is made', async () => {
    const note = await keepNote('Yarın toplantı var.')
    expect(shell.outbox.notes.map((n) => n.text)).toEqual(['Yarın toplantı var.'])
    const answer = await sendNote(note)
    expect(answer.transcript.id).toBe(1)
    const post = peer.requests.find((r) => r.method === 'POST')
    expect([post.body, post.headers['idempotency-key']]).toEqual([
      { raw_text: 'Yarın toplantı var.', source: 'web' },
      note.key,
    ])
    expect(shell.outbox.notes).toEqual([])
    expect(outbox.waiting).toEqual([])
  })

  test('without an answer the note stays and the timer sends it again, once, when the service is back', async () => {
    up = false
    const note = await keepNote('Servis kapalıyken.')
    await expect(sendNote(note)).rejects.toThrow()
    expect(shell.outbox.notes).toHaveLength(1)
    up = true
    await until(() => shell.outbox.notes.length === 0, 'the retry')
    expect(notes.map((n) => n.raw_text)).toEqual(['Servis kapalıyken.'])
  })

  test('an answer that was lost: the same key is sent again and the service makes one note', async () => {
    // The service makes the note, but its answer never arrives.
    let lose = true
    peer.handle = async (request) => {
      const answer = service()(request)
      if (lose && request.method === 'POST') {
        lose = false
        return { drop: true }
      }
      return answer
    }
    const note = await keepNote('Cevabı kaybolan not.')
    await expect(sendNote(note)).rejects.toThrow()
    await until(() => shell.outbox.notes.length === 0, 'the retry')
    const posts = peer.requests.filter((r) => r.method === 'POST')
    expect(posts.map((r) => r.headers['idempotency-key'])).toEqual([note.key, note.key])
    expect(notes).toHaveLength(1)
  })

  test('any request that succeeds sends what waits', async () => {
    resetOutboxForTests({ scale: 1000 }) // no timer within the test
    up = false
    const note = await keepNote('Bekleyen not.')
    await expect(sendNote(note)).rejects.toThrow()
    up = true
    await apiClient.get('/tasks')
    await until(() => shell.outbox.notes.length === 0, 'the flush')
    expect(notes).toHaveLength(1)
  })

  test('a note is only sent under the account it was dictated under', async () => {
    up = false
    const note = await keepNote('Ayşe’nin notu.')
    await expect(sendNote(note)).rejects.toThrow()
    userStore.user = { ...mehmet }
    up = true
    await until(() => outbox.waiting.length === 0, 'the other account')
    await flushOutbox()
    await new Promise((resolve) => setTimeout(resolve, 200))
    expect(notes).toEqual([])
    expect(shell.outbox.notes).toHaveLength(1)
    await expect(sendNote(note)).rejects.toThrow('another account')

    userStore.user = { ...ayse }
    await until(() => shell.outbox.notes.length === 0, 'the first account back')
    expect(notes.map((n) => n.raw_text)).toEqual(['Ayşe’nin notu.'])
  })

  test('a refused note waits with its reason, untried, while the notes beside it go once the service is back', async () => {
    // The service is away for every post but one, which it refuses.
    const base = service()
    let refusing = true
    peer.handle = (request) => {
      if (request.method === 'POST' && request.body?.raw_text === 'Reddedilecek not.' && refusing) {
        return { status: 422, body: { message: 'Not metni işlenemedi.' } }
      }
      return base(request)
    }
    up = false
    const refused = await keepNote('Reddedilecek not.')
    await keepNote('Birinci bekleyen.')
    await keepNote('İkinci bekleyen.')
    await flushOutbox()
    const postsOf = (text) => peer.requests.filter((r) => r.method === 'POST' && r.body?.raw_text === text).length
    // Each was tried: the refusal held back none of the others.
    expect(['Reddedilecek not.', 'Birinci bekleyen.', 'İkinci bekleyen.'].map(postsOf)).toEqual([1, 1, 1])
    expect(refusalOf(refused)).toBe('Not metni işlenemedi.')

    up = true
    await until(() => shell.outbox.notes.length === 1, 'the two to be delivered')
    expect(notes.map((n) => n.raw_text)).toEqual(['Birinci bekleyen.', 'İkinci bekleyen.'])
    // Neither the timer nor a successful request posts it again.
    await apiClient.get('/tasks')
    await flushOutbox()
    await new Promise((resolve) => setTimeout(resolve, 200))
    expect(postsOf('Reddedilecek not.')).toBe(1)
    expect(outbox.waiting.map((n) => [n.text, refusalOf(n)])).toEqual([['Reddedilecek not.', 'Not metni işlenemedi.']])

    // Sent again by the user, refused again: the new reason, still not resent by itself.
    peer.handle = (request) =>
      request.method === 'POST' && request.body?.raw_text === 'Reddedilecek not.'
        ? { status: 422, body: {} }
        : base(request)
    await expect(sendNote(outbox.waiting[0])).rejects.toThrow()
    expect(refusalOf(outbox.waiting[0])).toBe('Not gönderilemedi, tekrar deneyin.')
    // Changed by the user, it goes as a note of its own, and the refused one is gone.
    await replaceNote(outbox.waiting[0], 'Düzeltilmiş not.')
    expect(notes.map((n) => n.raw_text)).toEqual(['Birinci bekleyen.', 'İkinci bekleyen.', 'Düzeltilmiş not.'])
    expect(notes[2].key).not.toBe(refused.key)
    expect([shell.outbox.notes, outbox.waiting, outbox.refused]).toEqual([[], [], {}])
  })

  test.each([
    ['no answer', { drop: true }, true],
    ['a 5xx', { status: 503, body: {} }, true],
    ['a 429', { status: 429, body: {} }, true],
    ['a 400', { status: 400, body: { message: 'Geçersiz.' } }, false],
    ['a 413', { status: 413, body: {} }, false],
  ])('a post answered with %s is kept for resending: %s', async (_name, answer, resent) => {
    peer.handle = (request) => (request.method === 'POST' ? answer : { status: 200, body: {} })
    const note = await keepNote('Bir not.')
    await expect(sendNote(note)).rejects.toThrow()
    expect(refusalOf(note) === null).toBe(resent)
    expect(shell.outbox.notes).toHaveLength(1)
  })

  test('the notes of a file that was locked show and are sent once the outbox says the file is free', async () => {
    const status = (state) => ({ available: true, state, path: '/data/outbox.sqlite3', notice: null })
    await shell.emit('outbox-status', status('waiting-for-file'))
    expect([outbox.state, outbox.path, outbox.waiting]).toEqual(['waiting-for-file', '/data/outbox.sqlite3', []])
    // The other program lets go: the native side can read the file again.
    shell.outbox.handle('plugin:outbox|add', { account: 'id:1', text: 'Kilitli dosyadaki not.' })
    await shell.emit('outbox-status', status('ready'))
    expect(outbox.state).toBe('ready')
    await until(() => notes.length === 1, 'the note to be sent')
    expect(notes.map((n) => n.raw_text)).toEqual(['Kilitli dosyadaki not.'])
    await until(() => shell.outbox.notes.length === 0, 'the note to leave the outbox')
  })
})
