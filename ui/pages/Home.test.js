import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../api/client.js'
import { announcement } from '../app/announcer.js'
import { invoke, listen } from '../native/bridge.js'
import { outbox, resetOutboxForTests } from '../native/outbox.js'
import { userStore } from '../api/session.js'
import { answerQuestions } from '../test-support/answerQuestions.js'
import { apiError, deferred } from '../test-support/fakeApi.js'
import { createFakeOutbox } from '../test-support/fakeOutbox.js'
import Home from './Home.vue'

vi.mock('../native/bridge.js', () => ({ invoke: vi.fn(), listen: vi.fn() }))
vi.mock('../api/client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))

let handlers
let unlisten
let transcripts
let wrapper

beforeEach(() => {
  vi.resetAllMocks()
  handlers = {}
  unlisten = { 'recording-silence': vi.fn(), 'recording-error': vi.fn(), 'recording-partial': vi.fn() }
  transcripts = []
  listen.mockImplementation(async (event, handler) => {
    handlers[event] = handler
    return unlisten[event]
  })
  invoke.mockImplementation(async (command) => {
    if (command === 'transcribe_recording') return transcripts.shift()
    return null
  })
})

afterEach(() => wrapper?.unmount())

// The page under a real router on "/", as in the app, with one other page to leave for.
async function mountRouted() {
  const { createMemoryHistory, createRouter } = await import('vue-router')
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: Home },
      { path: '/gecmis', component: { template: '<p>Geçmiş</p>' } },
    ],
  })
  await router.push('/')
  wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body })
  return router
}

async function mountHome() {
  await mountRouted()
  await flushPromises()
  return wrapper
}

function emit(event, payload = null) {
  handlers[event]({ event, id: 1, payload })
  return flushPromises()
}

async function click(text) {
  const button = wrapper.findAll('button').find((b) => b.text() === text)
  expect(button, `button "${text}"`).toBeTruthy()
  await button.trigger('click')
  await flushPromises()
}

const clickMic = () => click('🎙')
// The note's text as shown: the box while listening or after an error, the
// field of "confirm-continue".
const noteShown = () => {
  const box = wrapper.find('.note-box').element
  return box.tagName === 'TEXTAREA' ? box.value : box.textContent.trim()
}
const buttonNamed = (text) => wrapper.findAll('button').find((b) => b.text() === text)
const commands = () =>
  invoke.mock.calls.map(([command]) => command).filter((command) => !/^(speech_model|plugin:outbox\|)/.test(command))

async function speak(text) {
  transcripts.push(text)
  await emit('recording-silence')
}

describe('note capture', () => {
  it.each([
    ['a generated test model', { generated_test_model: true }, true],
    ['the real model', { generated_test_model: false }, false],
    ['a core that cannot say', new Error('command speech_model not found'), false],
  ])('with %s, says whether recognition is simulated', async (_name, answer, shown) => {
    invoke.mockImplementation(async (command) => {
      if (command !== 'speech_model') return null
      if (answer instanceof Error) throw answer
      return answer
    })
    await mountHome()
    const notice = wrapper.find('[role=note]')
    expect(notice.exists()).toBe(shown)
    if (shown)
      expect(notice.text()).toBe('Deneme modeli kullanılıyor: konuşma tanınmaz, her kayıt aynı deneme cümlesini verir.')
  })

  it('subscribes to silence first, then to errors and live words once the one before is in place', async () => {
    const silence = deferred()
    listen.mockImplementationOnce((event, handler) => {
      handlers[event] = handler
      return silence.promise
    })
    await mountRouted()
    await flushPromises()
    expect(listen.mock.calls.map(([event]) => event)).toEqual(['recording-silence'])
    silence.resolve(unlisten['recording-silence'])
    await flushPromises()
    expect(listen.mock.calls.map(([event]) => event)).toEqual([
      'recording-silence',
      'recording-error',
      'recording-partial',
    ])
  })

  it('records two passages, posts them joined by one space and confirms the trimmed category', async () => {
    await mountHome()
    await clickMic()
    expect(commands()).toEqual(['start_recording'])
    expect(wrapper.text()).toContain('Dinliyorum… (durunca otomatik durur)')

    await speak('  Yarın saat onda toplantı var. ')
    expect(noteShown()).toBe('Yarın saat onda toplantı var.')
    expect(wrapper.text()).toContain('Eklemek istediğin başka bir şey var mı?')

    await click('Evet, devam')
    expect(noteShown()).toBe('Yarın saat onda toplantı var.')
    await speak('Raporu da hazırla.')

    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 7 }, suggested_category: 'İş' } })
    await click('Hayır, bitir')
    expect(apiClient.post).toHaveBeenLastCalledWith('/transcripts', {
      raw_text: 'Yarın saat onda toplantı var. Raporu da hazırla.',
      source: 'web',
    })
    const field = wrapper.find('input[placeholder="Kategori adı"]')
    expect(field.element.value).toBe('İş')

    await field.setValue('  Toplantılar  ')
    apiClient.post.mockResolvedValueOnce({ data: {} })
    await click('Kaydet')
    expect(apiClient.post).toHaveBeenLastCalledWith('/transcripts/7/confirm-category', {
      category_name: 'Toplantılar',
    })
    expect(wrapper.find('.success-text').text()).toBe('Not kaydedildi — özet ve görevler arka planda çıkarılıyor.')

    await click('Yeni not')
    expect(wrapper.text()).toContain('Başlamak için mikrofona tıkla')
  })

  it('posts a single passage unchanged', async () => {
    await mountHome()
    await clickMic()
    await speak('Süt al.')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 1 }, suggested_category: null } })
    await click('Hayır, bitir')
    expect(apiClient.post).toHaveBeenCalledWith('/transcripts', { raw_text: 'Süt al.', source: 'web' })
  })

  describe('correcting the text before it is sent', () => {
    const field = () => wrapper.find('textarea.note-box')

    it('posts the corrected text, and the next passage goes after the correction', async () => {
      await mountHome()
      await clickMic()
      await speak('yarin toplanti var')
      expect(field().attributes('aria-label')).toBe('Notun metni')
      await field().setValue('Yarın toplantı var.')
      await click('Evet, devam')
      // The box under the disc shows the corrected text.
      expect(noteShown()).toBe('Yarın toplantı var.')
      await speak('Raporu getir.')
      expect(noteShown()).toBe('Yarın toplantı var. Raporu getir.')
      await field().setValue('Yarın toplantı var.\nRaporu getir, Ayşe.')
      apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 5 }, suggested_category: null } })
      await click('Hayır, bitir')
      expect(apiClient.post).toHaveBeenCalledWith('/transcripts', {
        raw_text: 'Yarın toplantı var.\nRaporu getir, Ayşe.',
        source: 'web',
      })
    })

    it.each([
      ['ends in white space', 'Alışveriş listesi:\n', 'süt', 'Alışveriş listesi:\nsüt'],
      ['was emptied', '', 'yeni baştan', 'yeni baştan'],
      ['is only blanks', '  \n ', 'yeni baştan', 'yeni baştan'],
    ])('a passage after a text that %s is joined without a second space', async (_name, edited, passage, joined) => {
      await mountHome()
      await clickMic()
      await speak('ilk')
      await field().setValue(edited)
      await click('Evet, devam')
      await speak(passage)
      expect(noteShown()).toBe(joined)
    })

    it('cannot finish a blank text, with the button or with Ctrl+Enter', async () => {
      await mountHome()
      await clickMic()
      await speak('silinecek')
      await field().setValue('  \n ')
      expect(buttonNamed('Hayır, bitir').element.disabled).toBe(true)
      await field().trigger('keydown', { key: 'Enter', ctrlKey: true })
      await flushPromises()
      expect(apiClient.post).not.toHaveBeenCalled()
      expect(wrapper.text()).toContain('Eklemek istediğin başka bir şey var mı?')
      await field().setValue('geri geldi')
      expect(buttonNamed('Hayır, bitir').element.disabled).toBe(false)
    })

    it('Ctrl+Enter in the field finishes the note; Enter alone does not', async () => {
      await mountHome()
      await clickMic()
      await speak('Kısa not.')
      await field().trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(apiClient.post).not.toHaveBeenCalled()
      apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 6 }, suggested_category: 'Ev' } })
      await field().trigger('keydown', { key: 'Enter', ctrlKey: true })
      await flushPromises()
      expect(apiClient.post).toHaveBeenCalledWith('/transcripts', { raw_text: 'Kısa not.', source: 'web' })
      expect(wrapper.text()).toContain('Bunu hangi kategoriye kaydedeyim?')
    })
  })

  describe('live words while speaking', () => {
    const partial = (text) => emit('recording-partial', text)
    const shownPartial = () => wrapper.find('.partial-words')

    it('shows the latest words heard, muted, under the text so far, and drops them when the passage is final', async () => {
      await mountHome()
      await clickMic()
      await speak('Birinci cümle.')
      await click('Evet, devam')
      await partial(' İkinci ')
      await partial('İkinci cümle bu')
      expect(noteShown()).toBe('Birinci cümle.')
      expect(shownPartial().text()).toBe('İkinci cümle bu')
      expect(shownPartial().classes()).toContain('muted')
      // Only the final text enters the note.
      await speak('İkinci cümle budur.')
      expect(shownPartial().exists()).toBe(false)
      expect(noteShown()).toBe('Birinci cümle. İkinci cümle budur.')
    })

    it('ignores live words outside listening and never shows those of an earlier recording', async () => {
      await mountHome()
      await partial('hayalet')
      await clickMic()
      expect(shownPartial().exists()).toBe(false)
      await partial('eski kayıttan')
      invoke.mockRejectedValueOnce('kayıt yok')
      await click('Şimdi durdur')
      await speak('   ')
      await partial('geç kalan')
      expect(wrapper.text()).not.toContain('geç kalan')
      await clickMic()
      expect(shownPartial().exists()).toBe(false)
    })
  })

  it('ignores a silence event outside listening', async () => {
    await mountHome()
    await emit('recording-silence')
    expect(commands()).toEqual([])
    expect(wrapper.text()).toContain('Başlamak için mikrofona tıkla')
  })

  it('goes back to idle on an empty transcription, says so until the next recording, keeps the earlier text', async () => {
    await mountHome()
    await clickMic()
    await speak('bir')
    await click('Evet, devam')
    await speak('   ')
    expect(wrapper.text()).toContain('Başlamak için mikrofona tıkla')
    expect(wrapper.find('.no-speech').text()).toBe('Ses algılanamadı. Tekrar deneyin.')
    expect(wrapper.find('.note-box').exists()).toBe(false)
    expect(apiClient.post).not.toHaveBeenCalled()

    await clickMic()
    expect(wrapper.text()).not.toContain('Ses algılanamadı.')
    expect(noteShown()).toBe('bir')
    await speak('iki')
    expect(noteShown()).toBe('bir iki')
  })

  it('asks the core to stop on "Şimdi durdur" and keeps listening until the silence event', async () => {
    await mountHome()
    await clickMic()
    invoke.mockRejectedValueOnce('kayıt yok')
    await click('Şimdi durdur')
    expect(commands()).toEqual(['start_recording', 'stop_recording_manually'])
    expect(wrapper.text()).toContain('Dinliyorum…')
    await speak('tamam')
    expect(wrapper.text()).toContain('Eklemek istediğin başka bir şey var mı?')
  })

  it('disables "Kaydet" while the category name is blank', async () => {
    await mountHome()
    await clickMic()
    await speak('not')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 3 }, suggested_category: null } })
    await click('Hayır, bitir')
    const field = wrapper.find('input[placeholder="Kategori adı"]')
    const save = () => wrapper.findAll('button').find((b) => b.text() === 'Kaydet')
    expect(field.element.value).toBe('')
    expect(save().element.disabled).toBe(true)
    await field.setValue('   ')
    expect(save().element.disabled).toBe(true)
    await wrapper.find('form').trigger('submit')
    expect(apiClient.post).toHaveBeenCalledTimes(1)
    await field.setValue('Ev')
    expect(save().element.disabled).toBe(false)
  })

  const postFailures = [
    { name: 'message of the service', error: apiError(422, { message: 'Metin çok kısa.' }), shown: 'Metin çok kısa.' },
    { name: 'empty message', error: apiError(500, { message: '' }), shown: 'Not gönderilemedi, tekrar deneyin.' },
    { name: 'no body', error: apiError(502, ''), shown: 'Not gönderilemedi, tekrar deneyin.' },
    { name: 'no answer', error: apiError(), shown: "Kelvora'ya ulaşılamıyor. Not gönderilemedi, tekrar deneyin." },
  ]
  it.each(postFailures)('shows the note post failure: $name', async ({ error, shown }) => {
    await mountHome()
    await clickMic()
    await speak('not')
    apiClient.post.mockRejectedValueOnce(error)
    await click('Hayır, bitir')
    expect(wrapper.find('.error-text').text()).toBe(shown)
  })

  it.each([
    { error: apiError(409, { message: 'Kategori kilitli.' }), shown: 'Kategori kilitli.' },
    { error: apiError(), shown: "Kelvora'ya ulaşılamıyor. Kategori onaylanamadı, tekrar deneyin." },
  ])('shows the category failure "$shown"', async ({ error, shown }) => {
    await mountHome()
    await clickMic()
    await speak('not')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 4 }, suggested_category: 'Ev' } })
    await click('Hayır, bitir')
    apiClient.post.mockRejectedValueOnce(error)
    await click('Kaydet')
    expect(wrapper.find('.error-text').text()).toBe(shown)
  })

  it.each([
    {
      name: 'start_recording rejects',
      run: async () => {
        invoke.mockRejectedValueOnce('Kayıt zaten sürüyor.')
        await click('Evet, devam')
      },
      shown: 'Kayıt başlatılamadı: Kayıt zaten sürüyor.',
    },
    {
      name: 'transcribe_recording rejects',
      run: async () => {
        await click('Evet, devam')
        invoke.mockRejectedValueOnce('failed to run the model')
        await emit('recording-silence')
      },
      shown: 'Transkripsiyon hatası: failed to run the model',
    },
    {
      name: 'recording-error arrives',
      run: async () => {
        await click('Evet, devam')
        await emit('recording-error', 'Mikrofon bulunamadı.')
      },
      shown: 'Mikrofon bulunamadı.',
    },
  ])('shows the error view when $name, and "Tekrar dene" keeps the text dictated so far', async ({ run, shown }) => {
    await mountHome()
    await clickMic()
    await speak('ilk parça')
    await run()
    expect(wrapper.find('.error-text').text()).toBe(shown)
    expect(noteShown()).toBe('ilk parça')
    await click('Tekrar dene')
    expect(wrapper.text()).toContain('Eklemek istediğin başka bir şey var mı?')
    expect(noteShown()).toBe('ilk parça')
    await click('Evet, devam')
    await speak('ikinci')
    expect(noteShown()).toBe('ilk parça ikinci')
  })

  it('after an error with nothing dictated yet, "Tekrar dene" goes back to the microphone', async () => {
    await mountHome()
    invoke.mockRejectedValueOnce('Kayıt zaten sürüyor.')
    await clickMic()
    await click('Tekrar dene')
    expect(wrapper.text()).toContain('Başlamak için mikrofona tıkla')
  })

  it('after a failed post, "Tekrar dene" posts the same text again and the text stays visible meanwhile', async () => {
    await mountHome()
    await clickMic()
    await speak('Raporu yarın gönder.')
    apiClient.post.mockRejectedValueOnce(apiError())
    await click('Hayır, bitir')
    expect(noteShown()).toBe('Raporu yarın gönder.')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 8 }, suggested_category: 'İş' } })
    await click('Tekrar dene')
    expect(apiClient.post.mock.calls).toEqual([
      ['/transcripts', { raw_text: 'Raporu yarın gönder.', source: 'web' }],
      ['/transcripts', { raw_text: 'Raporu yarın gönder.', source: 'web' }],
    ])
    expect(wrapper.text()).toContain('Bunu hangi kategoriye kaydedeyim?')
  })

  it('after a failed category confirmation, "Tekrar dene" sends the same category again', async () => {
    await mountHome()
    await clickMic()
    await speak('not')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 4 }, suggested_category: 'Ev' } })
    await click('Hayır, bitir')
    apiClient.post.mockRejectedValueOnce(apiError()).mockResolvedValueOnce({ data: {} })
    await click('Kaydet')
    await click('Tekrar dene')
    expect(apiClient.post.mock.calls.slice(1)).toEqual([
      ['/transcripts/4/confirm-category', { category_name: 'Ev' }],
      ['/transcripts/4/confirm-category', { category_name: 'Ev' }],
    ])
    expect(wrapper.find('.success-text').exists()).toBe(true)
  })

  it('on leaving while listening asks the core to stop and cancels every subscription', async () => {
    await mountHome()
    await clickMic()
    wrapper.unmount()
    wrapper = null
    expect(commands()).toEqual(['start_recording', 'stop_recording_manually'])
    expect(unlisten['recording-silence']).toHaveBeenCalledOnce()
    expect(unlisten['recording-error']).toHaveBeenCalledOnce()
    expect(unlisten['recording-partial']).toHaveBeenCalledOnce()
  })

  it('cancels a subscription that completes after the page was left', async () => {
    const silence = deferred()
    listen.mockImplementationOnce(() => silence.promise)
    await mountRouted()
    wrapper.unmount()
    wrapper = null
    expect(commands()).toEqual([])
    silence.resolve(unlisten['recording-silence'])
    await flushPromises()
    expect(unlisten['recording-silence']).toHaveBeenCalledOnce()
    expect(listen).toHaveBeenCalledTimes(1)
  })
})

describe('for the keyboard and screen readers', () => {
  // What the live region says once the announcer has filled it.
  const spoken = async () => {
    await new Promise((resolve) => setTimeout(resolve, 80))
    return announcement.value
  }

  it('says each state, the passage just recognised and the error, and keeps the focus on the view', async () => {
    await mountHome()
    const mic = wrapper.find('.mic-button')
    expect(mic.attributes('aria-label')).toBe('Kayda başla')
    mic.element.focus()
    await clickMic()
    expect(await spoken()).toBe('Dinliyorum… (durunca otomatik durur)')
    expect(document.activeElement.textContent.trim()).toBe('Şimdi durdur')
    await speak('Süt al.')
    expect(await spoken()).toBe('Süt al. Eklemek istediğin başka bir şey var mı?')
    // In the note's field, after its last word.
    expect(document.activeElement.getAttribute('aria-label')).toBe('Notun metni')
    expect(document.activeElement.selectionStart).toBe('Süt al.'.length)
    expect(document.activeElement.selectionEnd).toBe('Süt al.'.length)
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 3 }, suggested_category: 'Ev' } })
    await click('Hayır, bitir')
    expect(await spoken()).toBe('Bunu hangi kategoriye kaydedeyim?')
    expect(document.activeElement.getAttribute('aria-label')).toBe('Kategori adı')
    apiClient.post.mockRejectedValueOnce(apiError(500, {}))
    await click('Kaydet')
    expect(await spoken()).toBe('Kategori onaylanamadı, tekrar deneyin.')
    expect(document.activeElement.textContent.trim()).toBe('Tekrar dene')
  })

  it('says when a recording gave no text, and gives the focus back to the microphone', async () => {
    await mountHome()
    await clickMic()
    await speak('  ')
    expect(await spoken()).toBe('Ses algılanamadı. Tekrar deneyin.')
    expect(document.activeElement.classList.contains('mic-button')).toBe(true)
  })
})

describe('leaving the page', () => {
  it.each([
    { name: 'nothing dictated', dictate: false, answer: false, asked: false, left: true },
    { name: 'unsent text, the user stays', dictate: true, answer: false, asked: true, left: false },
    { name: 'unsent text, the user leaves', dictate: true, answer: true, asked: true, left: true },
  ])('$name', async ({ dictate, answer, asked: wasAsked, left }) => {
    const { asked, stop } = answerQuestions(answer)
    const router = await mountRouted()
    await flushPromises()
    if (dictate) {
      await clickMic()
      await speak('kaybolmasın')
    }
    await router.push('/gecmis')
    await flushPromises()
    expect(asked).toEqual(wasAsked ? ['Gönderilmemiş notun silinecek. Sayfadan çıkılsın mı?'] : [])
    expect(router.currentRoute.value.path).toBe(left ? '/gecmis' : '/')
    if (!left) expect(noteShown()).toBe('kaybolmasın')
    stop()
  })

  it('asks the same before the frame discards the page ("Çıkış", another account), and not once it is gone', async () => {
    const { mayLeave } = await import('../app/leaveGuard.js')
    const { asked, stop } = answerQuestions(false)
    await mountRouted()
    await flushPromises()
    expect(await mayLeave()).toBe(true)
    await clickMic()
    await speak('kaybolmasın')
    expect(await mayLeave()).toBe(false)
    expect(asked).toEqual(['Gönderilmemiş notun silinecek. Sayfadan çıkılsın mı?'])
    wrapper.unmount()
    wrapper = null
    expect(await mayLeave()).toBe(true)
    stop()
  })

  it('does not ask once the note was posted', async () => {
    const { asked, stop } = answerQuestions()
    const router = await mountRouted()
    await flushPromises()
    await clickMic()
    await speak('gitti')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 2 }, suggested_category: 'Ev' } })
    await click('Hayır, bitir')
    await router.push('/gecmis')
    expect(asked).toEqual([])
    expect(router.currentRoute.value.path).toBe('/gecmis')
    stop()
  })
})

describe('kept notes and drafts', () => {
  let kept
  const account = 'id:7'
  const keyOf = (call) => call[2]?.headers?.['Idempotency-Key']

  beforeEach(() => {
    resetOutboxForTests({ scale: 1000 })
    kept = createFakeOutbox()
    userStore.user = { id: 7, email: 'ayse@kelvora.test' }
    invoke.mockImplementation(async (command, args) => {
      if (command === 'transcribe_recording') return transcripts.shift()
      return kept.handle(command, args) ?? null
    })
  })
  afterEach(() => {
    userStore.user = null
    resetOutboxForTests()
  })

  const settleDraft = () => new Promise((resolve) => setTimeout(resolve, 400)).then(flushPromises)

  it('"Hayır, bitir" keeps the note on disk first and posts it with its key; a failed post is sent again with the same key', async () => {
    await mountHome()
    await clickMic()
    await speak('Saklanacak not.')
    apiClient.post.mockRejectedValueOnce(apiError())
    await click('Hayır, bitir')
    expect(kept.notes.map((n) => [n.account, n.text])).toEqual([[account, 'Saklanacak not.']])
    const firstKey = keyOf(apiClient.post.mock.calls[0])
    expect(firstKey).toBe(kept.notes[0].key)
    expect(wrapper.find('.error-text').text()).toBe("Kelvora'ya ulaşılamıyor. Not gönderilemedi, tekrar deneyin.")
    // The page's own note is not listed as waiting beside it.
    expect(wrapper.text()).not.toContain('Gönderilmeyi bekliyor')

    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 9 }, suggested_category: 'İş' } })
    await click('Tekrar dene')
    expect(keyOf(apiClient.post.mock.calls[1])).toBe(firstKey)
    expect(apiClient.post.mock.calls[1][1]).toEqual({ raw_text: 'Saklanacak not.', source: 'web' })
    expect(kept.notes).toEqual([])
    expect(wrapper.text()).toContain('Bunu hangi kategoriye kaydedeyim?')
  })

  it('lists what waits: "Gönderilmeyi bekliyor: N not", each sent now or deleted after a yes', async () => {
    for (const text of ['birinci', 'ikinci']) kept.handle('plugin:outbox|add', { account, text })
    kept.handle('plugin:outbox|add', { account: 'id:8', text: 'başkasının' })
    outbox.waiting = kept.handle('plugin:outbox|waiting', { account }).map((n) => ({ ...n, account }))
    await mountHome()
    await click('Gönderilmeyi bekliyor: 2 not')
    expect(wrapper.findAll('.outbox-text').map((p) => p.text())).toEqual(['birinci', 'ikinci'])

    const firstKey = kept.notes[0].key
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 3 }, suggested_category: null } })
    await wrapper.findAll('.outbox-item')[0].findAll('button')[0].trigger('click')
    await flushPromises()
    expect(apiClient.post.mock.calls[0][1]).toEqual({ raw_text: 'birinci', source: 'web' })
    expect(keyOf(apiClient.post.mock.calls[0])).toBe(firstKey)
    expect(wrapper.findAll('.outbox-text').map((p) => p.text())).toEqual(['ikinci'])

    const { asked, stop } = answerQuestions(false, true)
    await click('Sil')
    expect(kept.notes.filter((n) => n.account === account)).toHaveLength(1)
    await click('Sil')
    expect(asked).toEqual(Array(2).fill('Bu not silinsin mi? Gönderilmemiş metni geri getirilemez.'))
    expect(kept.notes.map((n) => n.text)).toEqual(['başkasının'])
    expect(wrapper.text()).not.toContain('Gönderilmeyi bekliyor')
    stop()
  })

  it('keeps the dictated text as the draft within a second, and leaving then asks nothing', async () => {
    const { asked, stop } = answerQuestions()
    const router = await mountRouted()
    await flushPromises()
    await clickMic()
    await speak('yarım kalan')
    await settleDraft()
    expect(kept.drafts.get(account)).toBe('yarım kalan')
    await router.push('/gecmis')
    await flushPromises()
    expect(asked).toEqual([])
    expect(router.currentRoute.value.path).toBe('/gecmis')
    stop()
  })

  it("restores the account's draft when the page opens, and the note that takes it takes the draft", async () => {
    kept.drafts.set(account, 'dün kalan')
    kept.drafts.set('id:8', 'başkasının taslağı')
    await mountHome()
    await flushPromises()
    expect(noteShown()).toBe('dün kalan')
    expect(wrapper.text()).toContain('Eklemek istediğin başka bir şey var mı?')

    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 4 }, suggested_category: null } })
    await click('Hayır, bitir')
    await settleDraft()
    expect(kept.drafts.has(account)).toBe(false)
    expect(kept.drafts.get('id:8')).toBe('başkasının taslağı')
  })

  it('a note finished before its draft was written leaves no draft behind', async () => {
    // The outbox answers in order, and keeping the note outlasts the draft's delay.
    let previous = Promise.resolve()
    invoke.mockImplementation((command, args) => {
      if (command === 'transcribe_recording') return Promise.resolve(transcripts.shift())
      const answer = previous.then(async () => {
        if (command === 'plugin:outbox|add') await new Promise((resolve) => setTimeout(resolve, 500))
        return kept.handle(command, args) ?? null
      })
      previous = answer.catch(() => {})
      return answer
    })
    await mountHome()
    await clickMic()
    await speak('hemen bitirildi')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 5 }, suggested_category: null } })
    await click('Hayır, bitir')
    await new Promise((resolve) => setTimeout(resolve, 900))
    await flushPromises()
    expect(wrapper.text()).toContain('Bunu hangi kategoriye kaydedeyim?')
    expect(kept.drafts.has(account)).toBe(false)
  })

  it('keeps every edit as the draft, and never the live words', async () => {
    await mountHome()
    await clickMic()
    await emit('recording-partial', 'yarin saat')
    await settleDraft()
    expect(kept.drafts.has(account)).toBe(false)
    await speak('yarin saat onda')
    await wrapper.find('textarea.note-box').setValue('Yarın saat onda.')
    await settleDraft()
    expect(kept.drafts.get(account)).toBe('Yarın saat onda.')
    await click('Evet, devam')
    await emit('recording-partial', 'toplantı')
    await settleDraft()
    expect(kept.drafts.get(account)).toBe('Yarın saat onda.')
  })

  it('a recognised passage is written to disk before it is shown, without waiting for the delay', async () => {
    const shownWhenWritten = []
    invoke.mockImplementation(async (command, args) => {
      if (command === 'transcribe_recording') return transcripts.shift()
      if (command === 'plugin:outbox|set_draft')
        shownWhenWritten.push(wrapper.find('.note-box').exists() && noteShown().includes(args.text))
      return kept.handle(command, args) ?? null
    })
    await mountHome()
    await clickMic()
    await speak('ilk parça')
    expect(kept.drafts.get(account)).toBe('ilk parça')
    await click('Evet, devam')
    await speak('ikinci parça')
    expect(kept.drafts.get(account)).toBe('ilk parça ikinci parça')
    expect(noteShown()).toBe('ilk parça ikinci parça')
    expect(shownWhenWritten).toEqual([false, false])
    // Nothing is left for the delayed write to do.
    await settleDraft()
    expect(shownWhenWritten).toHaveLength(2)
  })

  it('a note the service refuses keeps its text and reason, is not resent by itself, and goes again as a new note', async () => {
    await mountHome()
    await clickMic()
    await speak('Geri çevrilecek not.')
    apiClient.post.mockRejectedValueOnce(apiError(422, { message: 'Not metni işlenemedi.' }))
    await click('Hayır, bitir')
    const refusedKey = kept.notes[0].key
    expect(wrapper.find('.error-text').text()).toBe('Not metni işlenemedi.')
    expect(wrapper.text()).toContain(
      'Not bu bilgisayarda saklandı; sen yeniden gönderene ya da silene kadar gönderilmeyecek.',
    )
    expect(wrapper.text()).not.toContain('kendiliğinden gönderilecek')
    expect(outbox.refused).toEqual({ [refusedKey]: 'Not metni işlenemedi.' })

    // Back to the text; finishing sends it as a note of its own, and the refused one goes.
    await click('Tekrar dene')
    expect(noteShown()).toBe('Geri çevrilecek not.')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 6 }, suggested_category: null } })
    await click('Hayır, bitir')
    expect(apiClient.post).toHaveBeenCalledTimes(2)
    expect(keyOf(apiClient.post.mock.calls[1])).not.toBe(refusedKey)
    expect(kept.notes).toEqual([])
    expect(outbox.refused).toEqual({})
    expect(wrapper.text()).toContain('Bunu hangi kategoriye kaydedeyim?')
  })

  it('lists a refused note with its reason; "Düzenle" sends the changed text as a new note', async () => {
    const refused = kept.handle('plugin:outbox|add', { account, text: 'eski metin' })
    kept.handle('plugin:outbox|add', { account, text: 'bekleyen' })
    outbox.waiting = kept.handle('plugin:outbox|waiting', { account }).map((n) => ({ ...n, account }))
    outbox.refused = { [refused.key]: 'Not metni işlenemedi.' }
    await mountHome()
    await click('Gönderilmeyi bekliyor: 2 not, 1 not geri çevrildi')
    expect(wrapper.findAll('.outbox-refusal').map((p) => p.text())).toEqual([
      'Kelvora bu notu almadı: Not metni işlenemedi.',
    ])
    await click('Düzenle')
    await wrapper.find('textarea').setValue('  yeni metin ')
    apiClient.post.mockResolvedValueOnce({ data: { transcript: { id: 7 }, suggested_category: null } })
    await click('Gönder')
    expect(apiClient.post.mock.calls.map((call) => call[1].raw_text)).toEqual(['yeni metin'])
    expect(kept.notes.map((n) => n.text)).toEqual(['bekleyen'])
    expect(wrapper.text()).toContain('Gönderilmeyi bekliyor: 1 not')
    expect(wrapper.text()).not.toContain('geri çevrildi')
  })

  it('a page left before its draft was written writes it on the way out', async () => {
    await mountHome()
    await clickMic()
    await speak('hemen çıkıldı')
    wrapper.unmount()
    wrapper = null
    await flushPromises()
    expect(kept.drafts.get(account)).toBe('hemen çıkıldı')
  })
})
