import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../api/client.js'
import { apiError, deferred } from '../test-support/fakeApi.js'
import Calendar from './Calendar.vue'

vi.mock('../api/client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))

let wrapper

beforeEach(() => {
  vi.resetAllMocks()
  apiClient.get.mockResolvedValue({ data: [] })
})

afterEach(() => wrapper?.unmount())

async function mountCalendar() {
  wrapper = mount(Calendar, { attachTo: document.body })
  await flushPromises()
}

async function fill(title, start, end) {
  await wrapper.find('input[placeholder="Başlık"]').setValue(title)
  const [startField, endField] = wrapper.findAll('input[type="datetime-local"]')
  await startField.setValue(start)
  await endField.setValue(end)
}

const fields = () => wrapper.findAll('input').map((i) => i.element.value)

describe('calendar', () => {
  it.each([
    {
      name: '428 with a message',
      error: apiError(428, { message: 'calendar_not_connected' }),
      shown: 'Google Takvim bağlı değil — mobil uygulamadan Google ile giriş yaparak bağlayabilirsin.',
      selector: '.muted',
    },
    { name: '500 without a body', error: apiError(500, ''), shown: 'Takvim alınamadı.', selector: '.error-text' },
    {
      name: '502 with a message',
      error: apiError(502, { message: 'Google yanıt vermedi.' }),
      shown: 'Google yanıt vermedi.',
      selector: '.error-text',
    },
  ])('shows only the failure text for a load answered $name', async ({ error, shown, selector }) => {
    apiClient.get.mockRejectedValueOnce(error)
    await mountCalendar()
    expect(wrapper.find(selector).text()).toBe(shown)
    expect(wrapper.find('form').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('calendar_not_connected')
  })

  it('after a failed load "Tekrar dene" loads the list and the form', async () => {
    apiClient.get.mockRejectedValueOnce(apiError(500, ''))
    await mountCalendar()
    await wrapper
      .findAll('button')
      .find((b) => b.text() === 'Tekrar dene')
      .trigger('click')
    await flushPromises()
    expect(apiClient.get).toHaveBeenCalledTimes(2)
    expect(wrapper.text()).toContain('Bugün etkinlik yok.')
    expect(wrapper.find('form').exists()).toBe(true)
  })

  it('lists events with "(başlıksız)" for a missing title, and "Bugün etkinlik yok." for none', async () => {
    apiClient.get.mockResolvedValueOnce({
      data: [
        { id: 1, title: 'Toplantı', start: '2025-01-05T10:00:00+03:00', end: '2025-01-05T11:00:00+03:00' },
        { id: 2, title: '', start: 'a', end: 'b' },
        { id: 3, start: 'c', end: 'd' },
      ],
    })
    await mountCalendar()
    const cards = wrapper.findAll('.card')
    expect(cards.map((c) => c.find('.event-title').text())).toEqual(['Toplantı', '(başlıksız)', '(başlıksız)'])
    expect(cards[0].find('.event-time').text()).toBe('2025-01-05T10:00:00+03:00 – 2025-01-05T11:00:00+03:00')
    wrapper.unmount()
    await mountCalendar()
    expect(wrapper.find('.event-list').text()).toBe('Bugün etkinlik yok.')
    expect(wrapper.find('form').exists()).toBe(true)
  })

  it('adds an event with the local field values, empties the form and reloads', async () => {
    await mountCalendar()
    await fill('Dişçi', '2025-01-05T14:30', '2025-01-05T15:00')
    const posted = deferred()
    apiClient.post.mockReturnValueOnce(posted.promise)
    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('button[type="submit"]').element.disabled).toBe(true)
    expect(wrapper.find('button[type="submit"]').text()).toBe('Ekleniyor…')
    posted.resolve({ data: {} })
    await flushPromises()
    expect(apiClient.post).toHaveBeenCalledWith('/calendar/events', {
      title: 'Dişçi',
      start: '2025-01-05T14:30',
      end: '2025-01-05T15:00',
    })
    expect(apiClient.get).toHaveBeenCalledTimes(2)
    expect(fields()).toEqual(['', '', ''])
    expect(wrapper.find('button[type="submit"]').element.disabled).toBe(false)
  })

  it.each([
    { error: apiError(422, { message: 'Bitiş başlangıçtan önce.' }), shown: 'Bitiş başlangıçtan önce.' },
    { error: apiError(), shown: "Kelvora'ya ulaşılamıyor. Etkinlik eklenemedi." },
  ])('shows "$shown" above the button and keeps the fields', async ({ error, shown }) => {
    await mountCalendar()
    await fill('Dişçi', '2025-01-05T14:30', '2025-01-05T15:00')
    apiClient.post.mockRejectedValueOnce(error)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('form .error-text').text()).toBe(shown)
    expect(fields()).toEqual(['Dişçi', '2025-01-05T14:30', '2025-01-05T15:00'])
    expect(apiClient.get).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['the reload succeeds', () => apiClient.get.mockResolvedValueOnce({ data: [] })],
    ['the reload fails', () => apiClient.get.mockRejectedValueOnce(apiError())],
  ])('says that an add went through when %s', async (_name, reload) => {
    await mountCalendar()
    await fill('Dişçi', '2025-01-05T14:30', '2025-01-05T15:00')
    apiClient.post.mockResolvedValueOnce({ data: {} })
    reload()
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role=status]').text()).toBe('Etkinlik eklendi.')
  })

  it('requires all three fields', async () => {
    await mountCalendar()
    const inputs = wrapper.findAll('input')
    expect(inputs.map((i) => i.element.required)).toEqual([true, true, true])
    await fill('', '2025-01-05T14:30', '2025-01-05T15:00')
    expect(wrapper.find('form').element.checkValidity()).toBe(false)
  })
})
