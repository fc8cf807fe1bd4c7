// What the capture page says when the outbox's file cannot take its notes
// as usual: locked by another program, on a full disk, not writable.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../api/client.js'
import { invoke, listen } from '../native/bridge.js'
import { outbox, resetOutboxForTests } from '../native/outbox.js'
import { userStore } from '../api/session.js'
import { apiError } from '../test-support/fakeApi.js'
import { createFakeOutbox } from '../test-support/fakeOutbox.js'
import Home from './Home.vue'

vi.mock('../native/bridge.js', () => ({ invoke: vi.fn(), listen: vi.fn() }))
vi.mock('../api/client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))

let handlers
let transcripts
let kept
let wrapper

beforeEach(() => {
  vi.resetAllMocks()
  resetOutboxForTests({ scale: 1000 })
  handlers = {}
  transcripts = []
  kept = createFakeOutbox()
  userStore.user = { id: 7, email: 'ayse@kelvora.test' }
  listen.mockImplementation(async (event, handler) => {
    handlers[event] = handler
    return () => {}
  })
  invoke.mockImplementation(async (command, args) => {
    if (command === 'transcribe_recording') return transcripts.shift()
    return kept.handle(command, args) ?? null
  })
})

afterEach(() => {
  wrapper?.unmount()
  userStore.user = null
  resetOutboxForTests()
})

async function mountHome() {
  const { createMemoryHistory, createRouter } = await import('vue-router')
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: Home }] })
  await router.push('/')
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

async function click(text) {
  const button = wrapper.findAll('button').find((b) => b.text() === text)
  expect(button, `button "${text}"`).toBeTruthy()
  await button.trigger('click')
  await flushPromises()
}

async function dictate(text) {
  await click('🎙')
  transcripts.push(text)
  handlers['recording-silence']({ event: 'recording-silence', id: 1, payload: null })
  await flushPromises()
}

const stateLine = () => wrapper.find('.outbox-state')

describe('the outbox file, as the page tells it', () => {
  it.each([
    ['ready', null],
    [
      'waiting-for-file',
      'Bekleyen notlar dosyayı bekliyor: notların dosyasını şu an başka bir program kullanıyor. Dosya serbest kalınca notlar burada görünecek; bu arada bitirdiğin notlar bellekte tutulur ve sonra dosyaya yazılır.',
    ],
    [
      'disk-full',
      "Disk dolu: not diske yazılamadı, şimdilik bellekte tutuluyor. Yer açılınca kendiliğinden diske yazılacak; o zamana kadar Kelvora'yı kapatırsan yazılamayan not kaybolur.",
    ],
    [
      'not-writable',
      "Bekleyen notların dosyasına yazılamıyor (/data/outbox.sqlite3): dosyanın ya da klasörünün yazma izni yok. Notlar bu bilgisayarda saklanmadan doğrudan Kelvora'ya gönderilecek.",
    ],
    [
      'unavailable',
      "Bekleyen notların dosyası açılamadı. Notlar bu bilgisayarda saklanmadan doğrudan Kelvora'ya gönderilecek.",
    ],
  ])('%s', async (state, text) => {
    outbox.state = state
    outbox.path = '/data/outbox.sqlite3'
    await mountHome()
    expect(stateLine().exists()).toBe(text !== null)
    if (text !== null) expect(stateLine().text()).toBe(text)
  })

  it('a note kept only in memory says so, and no longer once the outbox has written it', async () => {
    outbox.state = 'disk-full'
    kept.onDisk = false
    await mountHome()
    await dictate('Bellekteki not.')
    apiClient.post.mockRejectedValueOnce(apiError())
    await click('Hayır, bitir')
    expect(wrapper.text()).toContain(
      "Not henüz diske yazılamadı, bellekte tutuluyor; Kelvora'ya ulaşılınca kendiliğinden gönderilecek.",
    )
    expect(wrapper.text()).not.toContain('Not bu bilgisayarda saklandı')

    outbox.state = 'ready'
    await flushPromises()
    expect(wrapper.text()).toContain("Not bu bilgisayarda saklandı; Kelvora'ya ulaşılınca kendiliğinden gönderilecek.")
    expect(stateLine().exists()).toBe(false)
  })

  it('with a file that may not be written, a finished note is posted directly', async () => {
    outbox.state = 'not-writable'
    invoke.mockImplementation(async (command, args) => {
      if (command === 'transcribe_recording') return transcripts.shift()
      if (command === 'plugin:outbox|add') throw 'outbox: attempt to write a readonly database'
      return kept.handle(command, args) ?? null
    })
    await mountHome()
    await dictate('Doğrudan giden not.')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 4 }, suggested_category: null } })
    await click('Hayır, bitir')
    expect(apiClient.post.mock.calls[0][1]).toEqual({ raw_text: 'Doğrudan giden not.', source: 'web' })
    expect(wrapper.text()).toContain('Bunu hangi kategoriye kaydedeyim?')
  })
})
