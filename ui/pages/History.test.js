import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../api/client.js'
import { apiError, deferred } from '../test-support/fakeApi.js'
import { answerQuestions } from '../test-support/answerQuestions.js'
import History from './History.vue'

vi.mock('../api/client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))

const item = (id, fields = {}) => ({
  id,
  raw_text: `Not ${id}`,
  status: 'processed',
  category: null,
  created_at: '2025-01-05T09:07:03',
  ...fields,
})
const listAnswer = (data, current_page = 1, last_page = 1) => ({ data: { data, meta: { current_page, last_page } } })

const candidate = { title: 'Toplantı', start: '2025-01-06T10:00:00', end: '2025-01-06T11:00:00' }
const detail = (fields = {}) => ({
  id: 5,
  raw_text: 'Yarın toplantı var.',
  note: {
    id: 50,
    summary: 'Toplantı notu',
    tasks: [{ id: 1, content: 'Sunumu hazırla' }],
    calendar_candidate: candidate,
  },
  calendarEvent: null,
  ...fields,
})

let wrapper
let questions // the pages' own confirmation dialogs, answered yes

beforeEach(() => {
  vi.resetAllMocks()
  apiClient.get.mockResolvedValue(listAnswer([item(1)]))
  questions = answerQuestions(true, true, true)
})

afterEach(() => {
  wrapper?.unmount()
  questions.stop()
  vi.restoreAllMocks()
})

async function mountHistory() {
  wrapper = mount(History, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const listParams = () =>
  apiClient.get.mock.calls.filter(([path]) => path === '/transcripts').map(([, config]) => config.params)

async function type(text) {
  const field = wrapper.find('input[type="search"]')
  field.element.value = text
  await field.trigger('input')
}

async function click(text, selector = 'button') {
  const target = wrapper.findAll(selector).find((b) => b.text() === text)
  expect(target, `"${text}"`).toBeTruthy()
  await target.trigger('click')
  await flushPromises()
}

async function openDialog(answer) {
  apiClient.get.mockResolvedValueOnce({ data: answer })
  await wrapper.find('.transcript-item').trigger('click')
  await flushPromises()
}

describe('history list', () => {
  it('loads page 1 without a query, then searches on every keystroke unchanged and from page 1', async () => {
    apiClient.get.mockResolvedValue(listAnswer([item(1)], 3, 4))
    await mountHistory()
    await click('3')
    await type('a')
    await type('ab')
    await type('  ')
    await type('')
    await flushPromises()
    expect(listParams()).toEqual([
      { q: undefined, page: 1 },
      { q: undefined, page: 3 },
      { q: 'a', page: 1 },
      { q: 'ab', page: 1 },
      { q: '  ', page: 1 },
      { q: undefined, page: 1 },
    ])
  })

  it('never lets an older answer replace a newer one', async () => {
    await mountHistory()
    const first = deferred()
    const second = deferred()
    apiClient.get.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    await type('a')
    await type('ab')
    second.resolve(listAnswer([item(2, { raw_text: 'ab sonucu' })]))
    await flushPromises()
    first.resolve(listAnswer([item(3, { raw_text: 'a sonucu' })]))
    await flushPromises()
    expect(wrapper.findAll('.item-text').map((p) => p.text())).toEqual(['ab sonucu'])
  })

  it.each([
    { error: apiError(500, {}), shown: 'Notlar alınamadı.' },
    { error: apiError(), shown: "Kelvora'ya ulaşılamıyor. Notlar alınamadı." },
    { error: apiError(503, { message: 'Bakımdayız.' }), shown: 'Bakımdayız.' },
  ])('shows "$shown" after a failed load, and "Tekrar dene" asks again for the same page', async ({ error, shown }) => {
    apiClient.get.mockResolvedValue(listAnswer([item(1)], 1, 3))
    await mountHistory()
    apiClient.get.mockRejectedValueOnce(error)
    await click('3')
    expect(wrapper.find('.error-text').text()).toBe(shown)
    expect(wrapper.text()).not.toContain('Yükleniyor…')
    apiClient.get.mockResolvedValueOnce(listAnswer([item(9)], 3, 3))
    await click('Tekrar dene')
    expect(listParams().at(-1)).toEqual({ q: undefined, page: 3 })
    expect(wrapper.find('.error-text').exists()).toBe(false)
    expect(wrapper.find('.item-text').text()).toBe('Not 9')
  })

  it('a later search after a failed load shows its answer', async () => {
    apiClient.get.mockRejectedValueOnce(apiError(500, {}))
    await mountHistory()
    await type('x')
    await flushPromises()
    expect(wrapper.find('.error-text').exists()).toBe(false)
    expect(wrapper.findAll('.transcript-item')).toHaveLength(1)
  })

  it('after the last note of the last page is deleted, shows the page before', async () => {
    apiClient.get.mockResolvedValueOnce(listAnswer([item(1)], 1, 3))
    await mountHistory()
    apiClient.get.mockResolvedValueOnce(listAnswer([item(7)], 3, 3))
    await click('3')
    await openDialog(detail({ id: 7 }))
    apiClient.delete.mockResolvedValueOnce({ data: {} })
    apiClient.get
      .mockResolvedValueOnce(listAnswer([], 3, 2))
      .mockResolvedValueOnce(listAnswer([item(5), item(6)], 2, 2))
    await click('Sil')
    expect(listParams().slice(-2)).toEqual([
      { q: undefined, page: 3 },
      { q: undefined, page: 2 },
    ])
    expect(wrapper.findAll('.item-text').map((e) => e.text())).toEqual(['Not 5', 'Not 6'])
    expect(wrapper.find('.page-number.current').text()).toBe('2')
  })

  it('says "Sonuç bulunamadı." when a search finds nothing', async () => {
    await mountHistory()
    apiClient.get.mockResolvedValueOnce(listAnswer([]))
    await type('yok')
    await flushPromises()
    expect(wrapper.find('.transcript-list').text()).toBe('Sonuç bulunamadı.')
  })

  it.each([
    { last: 1, buttons: 0 },
    { last: 12, buttons: 12 },
  ])('shows $buttons page buttons for last_page $last', async ({ last, buttons }) => {
    apiClient.get.mockResolvedValue(listAnswer([item(1)], 1, last))
    await mountHistory()
    expect(wrapper.findAll('.page-number')).toHaveLength(buttons)
  })

  it('marks the current page and loads nothing on a click on it', async () => {
    apiClient.get.mockResolvedValue(listAnswer([item(1)], 2, 3))
    await mountHistory()
    await click('2')
    expect(listParams()).toEqual([
      { q: undefined, page: 1 },
      { q: undefined, page: 2 },
    ])
    await click('2')
    expect(listParams()).toHaveLength(2)
    expect(wrapper.find('.page-number.current').text()).toBe('2')
  })

  it('shows status pills, the category pill and the Turkish date-time', async () => {
    apiClient.get.mockResolvedValue(
      listAnswer([
        item(1, { status: 'pending_category' }),
        item(2, { status: 'quota_exceeded', category: { name: 'İş' } }),
        item(3, { status: 'archived' }),
      ]),
    )
    await mountHistory()
    const pills = wrapper.findAll('.status-pill')
    expect(pills.map((p) => p.text())).toEqual(['Kategori bekliyor', 'Kota doldu', 'archived'])
    expect(pills[2].classes()).toContain('status-other')
    const meta = wrapper.findAll('.item-meta')
    expect(meta[0].text()).toBe('05.01.2025 09:07:03')
    expect(meta[1].find('.category-pill').text()).toBe('İş')
  })

  it('shows "Henüz not yok." for an empty list', async () => {
    apiClient.get.mockResolvedValue(listAnswer([]))
    await mountHistory()
    expect(wrapper.find('.transcript-list').text()).toBe('Henüz not yok.')
  })
})

describe('history dialog', () => {
  it('shows the summary, tasks and the calendar offer, and adds the event', async () => {
    await mountHistory()
    await openDialog(detail())
    const dialog = wrapper.find('[role="dialog"]')
    expect(dialog.text()).toContain('Toplantı notu')
    expect(dialog.findAll('li').map((li) => li.text())).toEqual(['Sunumu hazırla'])
    expect(dialog.text()).toContain('📅 Bunu takvime eklemek ister misin?')
    expect(dialog.text()).toContain('06.01.2025 10:00:00 – 06.01.2025 11:00:00')

    const added = deferred()
    apiClient.post.mockReturnValueOnce(added.promise)
    apiClient.get.mockResolvedValueOnce({ data: detail({ calendarEvent: { id: 9 } }) })
    await click('Evet, ekle')
    expect(wrapper.find('.small-pill').text()).toBe('Ekleniyor…')
    expect(wrapper.find('.small-pill').element.disabled).toBe(true)
    added.resolve({ data: {} })
    await flushPromises()
    expect(apiClient.post).toHaveBeenCalledWith('/calendar/events', { ...candidate, note_id: 50 })
    expect(apiClient.get).toHaveBeenLastCalledWith('/transcripts/5')
    expect(wrapper.text()).toContain('✓ Takvime eklendi')
    expect(wrapper.text()).not.toContain('Bunu takvime eklemek')
  })

  it('shows "✓ Takvime eklendi" and no offer when the event exists', async () => {
    await mountHistory()
    await openDialog(detail({ calendarEvent: { id: 9 } }))
    expect(wrapper.text()).toContain('✓ Takvime eklendi')
    expect(wrapper.text()).not.toContain('Evet, ekle')
  })

  it('hides the offer after "Hayır" until the dialog is opened again', async () => {
    await mountHistory()
    await openDialog(detail())
    await click('Hayır')
    expect(wrapper.text()).not.toContain('Evet, ekle')
    await click('Kapat')
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    await openDialog(detail())
    expect(wrapper.text()).toContain('Evet, ekle')
  })

  it.each([
    { error: apiError(409, { message: 'Etkinlik zaten var.' }), shown: 'Etkinlik zaten var.' },
    { error: apiError(500, ''), shown: 'Takvime eklenemedi.' },
  ])('alerts "$shown" when adding fails, and keeps the offer', async ({ error, shown }) => {
    await mountHistory()
    await openDialog(detail())
    apiClient.post.mockRejectedValueOnce(error)
    await click('Evet, ekle')
    expect(questions.asked).toEqual([shown])
    expect(wrapper.find('.small-pill').text()).toBe('Evet, ekle')
  })

  it('closes on a click on the dimmed layer, not on the box', async () => {
    await mountHistory()
    await openDialog(detail())
    await wrapper.find('[role="dialog"]').trigger('click')
    expect(wrapper.find('[role="dialog"]').exists()).toBe(true)
    await wrapper.find('.dialog-backdrop').trigger('click')
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
  })

  it('deletes after confirmation, closes the dialog and reloads the list', async () => {
    await mountHistory()
    await openDialog(detail())
    apiClient.delete.mockResolvedValueOnce({ data: {} })
    await click('Sil')
    expect(questions.asked).toEqual(['Bu notu silmek istediğine emin misin?'])
    expect(apiClient.delete).toHaveBeenCalledWith('/transcripts/5')
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(listParams()).toHaveLength(2)
  })

  it.each([
    { name: 'cancelled', confirmed: false, outcome: null, shown: null },
    { name: 'failed', confirmed: true, outcome: apiError(500, {}), shown: 'Not silinemedi.' },
    {
      name: 'refused',
      confirmed: true,
      outcome: apiError(404, { message: 'Not bulunamadı.' }),
      shown: 'Not bulunamadı.',
    },
  ])('keeps the dialog and the list when the delete is $name', async ({ confirmed, outcome, shown }) => {
    await mountHistory()
    await openDialog(detail())
    questions.stop()
    questions = answerQuestions(confirmed)
    if (outcome) apiClient.delete.mockRejectedValueOnce(outcome)
    await click('Sil')
    expect(apiClient.delete).toHaveBeenCalledTimes(confirmed ? 1 : 0)
    expect(wrapper.find('[role="dialog"]').exists()).toBe(true)
    expect(listParams()).toHaveLength(1)
    expect(wrapper.find('[role="alert"]').exists() ? wrapper.find('[role="alert"]').text() : null).toBe(shown)
    expect(wrapper.find('.delete-action').element.disabled).toBe(false)
  })

  it('opens the note clicked last when two detail answers cross', async () => {
    apiClient.get.mockResolvedValue(listAnswer([item(1), item(2)]))
    await mountHistory()
    const first = deferred()
    const second = deferred()
    apiClient.get.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    const [one, two] = wrapper.findAll('.transcript-item')
    await one.trigger('click')
    await two.trigger('click')
    second.resolve({ data: detail({ id: 2, raw_text: 'İkinci not' }) })
    await flushPromises()
    first.resolve({ data: detail({ id: 1, raw_text: 'Birinci not' }) })
    await flushPromises()
    expect(wrapper.find('.dialog-text').text()).toBe('İkinci not')
  })

  it('shows "Yükleniyor…" in the dialog while the detail loads, and an error with "Tekrar dene" when it fails', async () => {
    await mountHistory()
    const pending = deferred()
    apiClient.get.mockReturnValueOnce(pending.promise)
    await wrapper.find('.transcript-item').trigger('click')
    expect(wrapper.find('[role="dialog"]').text()).toContain('Yükleniyor…')
    pending.reject(apiError(500, {}))
    await flushPromises()
    expect(wrapper.find('[role="dialog"] .error-text').text()).toBe('Not açılamadı.')
    apiClient.get.mockResolvedValueOnce({ data: detail() })
    await click('Tekrar dene')
    expect(wrapper.find('.dialog-text').text()).toBe('Yarın toplantı var.')
  })

  it('reports the event as added when the note could not be read again afterwards', async () => {
    await mountHistory()
    await openDialog(detail())
    apiClient.post.mockResolvedValueOnce({ data: {} })
    apiClient.get.mockRejectedValueOnce(apiError())
    await click('Evet, ekle')
    expect(questions.asked).toEqual([])
    expect(wrapper.text()).toContain('✓ Takvime eklendi')
  })

  it.each([
    { status: 'pending_category', offered: true },
    { status: 'failed', offered: true },
    { status: 'quota_exceeded', offered: true },
    { status: 'processing', offered: false },
    { status: 'processed', offered: false },
  ])('a note with status $status can be given its category: $offered', async ({ status, offered }) => {
    apiClient.get.mockResolvedValue(listAnswer([item(5, { status })]))
    await mountHistory()
    await openDialog(detail())
    expect(wrapper.find('input[placeholder="Kategori adı"]').exists()).toBe(offered)
  })

  it("confirms a waiting note's category from the dialog, closes it and reloads the list", async () => {
    apiClient.get.mockResolvedValue(listAnswer([item(5, { status: 'pending_category' })]))
    await mountHistory()
    await openDialog(detail())
    await wrapper.find('input[placeholder="Kategori adı"]').setValue('  İş  ')
    apiClient.post.mockRejectedValueOnce(apiError(500, {}))
    await wrapper.find('form.category-form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Kategori onaylanamadı, tekrar deneyin.')
    apiClient.post.mockResolvedValueOnce({ data: {} })
    await wrapper.find('form.category-form').trigger('submit')
    await flushPromises()
    expect(apiClient.post).toHaveBeenLastCalledWith('/transcripts/5/confirm-category', { category_name: 'İş' })
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(listParams()).toHaveLength(2)
  })

  it('closes on Escape and keeps the focus inside while open', async () => {
    await mountHistory()
    const opener = wrapper.find('.search-field').element
    opener.focus()
    await openDialog(detail())
    const box = wrapper.find('[role="dialog"]').element
    expect(box.contains(document.activeElement)).toBe(true)
    const buttons = [...box.querySelectorAll('button')]
    buttons.at(-1).focus()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }))
    expect(document.activeElement).toBe(buttons[0])
    document.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }),
    )
    expect(document.activeElement).toBe(buttons.at(-1))

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(document.activeElement).toBe(opener)
  })
})
