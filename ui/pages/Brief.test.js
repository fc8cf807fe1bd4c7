import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../api/client.js'
import { apiError } from '../test-support/fakeApi.js'
import Brief from './Brief.vue'

vi.mock('../api/client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))

let wrapper

beforeEach(() => vi.resetAllMocks())
afterEach(() => wrapper?.unmount())

async function mountBrief(answer) {
  apiClient.get.mockImplementationOnce(async () => answer)
  wrapper = mount(Brief)
  await flushPromises()
}

const headings = () => wrapper.findAll('.section-heading').map((h) => h.text())

describe('daily brief', () => {
  it('leaves out every section whose list is empty', async () => {
    await mountBrief({
      data: { summary_text: 'Sakin bir gün.', calendar_events: [], pending_tasks: [], recent_summaries: [] },
    })
    expect(apiClient.get).toHaveBeenCalledWith('/brief/today')
    expect(headings()).toEqual([])
    expect(wrapper.text()).toBe('Günlük özetSakin bir gün.')
  })

  it('shows events as title — start, and tasks and summaries unchanged in order', async () => {
    await mountBrief({
      data: {
        summary_text: 'Yoğun gün.',
        calendar_events: [{ title: 'Toplantı', start: '2025-01-05T10:00:00+03:00' }],
        pending_tasks: ['Raporu yaz', '  Faturayı öde'],
        recent_summaries: ['Dün market listesi.'],
      },
    })
    expect(headings()).toEqual(['Bugünün takvimi', 'Bekleyen görevler', 'Son notlar'])
    expect(wrapper.find('.brief-events li').text()).toBe('Toplantı — 2025-01-05T10:00:00+03:00')
    const bullets = wrapper.findAll('.bullets')
    expect(bullets[0].findAll('li').map((li) => li.element.textContent)).toEqual(['Raporu yaz', '  Faturayı öde'])
    expect(bullets[1].text()).toBe('Dün market listesi.')
  })

  it.each([
    { error: apiError(500, {}), shown: 'Özet alınamadı.' },
    { error: apiError(), shown: "Kelvora'ya ulaşılamıyor. Özet alınamadı." },
    { error: apiError(503, { message: 'Özet hazırlanıyor.' }), shown: 'Özet hazırlanıyor.' },
  ])('a failed request shows "$shown", and "Tekrar dene" asks again', async ({ error, shown }) => {
    apiClient.get.mockRejectedValueOnce(error)
    wrapper = mount(Brief)
    await flushPromises()
    expect(wrapper.find('.error-text').text()).toBe(shown)
    apiClient.get.mockResolvedValueOnce({
      data: { summary_text: 'Sakin bir gün.', calendar_events: [], pending_tasks: [], recent_summaries: [] },
    })
    await wrapper.find('button').trigger('click')
    await flushPromises()
    expect(apiClient.get).toHaveBeenCalledTimes(2)
    expect(wrapper.text()).toBe('Günlük özetSakin bir gün.')
  })
})
