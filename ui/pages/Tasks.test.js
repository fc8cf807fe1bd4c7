import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../api/client.js'
import { apiError, deferred } from '../test-support/fakeApi.js'
import Tasks from './Tasks.vue'

vi.mock('../api/client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))

const tasks = () => [
  { id: 1, content: 'Raporu yaz', status: 'pending', due_date: null },
  { id: 2, content: 'Faturayı öde', status: 'completed', due_date: '2025-01-10' },
]

let wrapper

beforeEach(() => {
  vi.resetAllMocks()
  apiClient.get.mockImplementation(async () => ({ data: tasks() }))
})

afterEach(() => wrapper?.unmount())

async function mountTasks() {
  wrapper = mount(Tasks, { attachTo: document.body })
  await flushPromises()
}

const items = () => wrapper.findAll('.task-item')
const box = (index) => items()[index].find('input[type="checkbox"]')

async function toggle(index) {
  const input = box(index)
  input.element.checked = !input.element.checked
  await input.trigger('change')
  await flushPromises()
}

describe('tasks', () => {
  it('loads pending tasks first and sends the chosen filter, without a parameter for "Tümü"', async () => {
    await mountTasks()
    const select = wrapper.find('select')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['Bekleyenler', 'Tamamlananlar', 'Tümü'])
    await select.setValue('completed')
    await select.setValue('')
    await flushPromises()
    expect(apiClient.get.mock.calls).toEqual([
      ['/tasks', { params: { status: 'pending' } }],
      ['/tasks', { params: { status: 'completed' } }],
      ['/tasks', { params: { status: undefined } }],
    ])
  })

  it('shows due dates as received, ticks and strikes completed tasks', async () => {
    await mountTasks()
    expect(items()[0].find('.due-date').exists()).toBe(false)
    expect(items()[1].find('.due-date').text()).toBe('2025-01-10')
    expect(box(0).element.checked).toBe(false)
    expect(box(1).element.checked).toBe(true)
    expect(items()[1].find('.task-content').classes()).toContain('completed')
  })

  it.each([
    { index: 0, sent: 'completed' },
    { index: 1, sent: 'pending' },
  ])('sends PATCH with status $sent and keeps the task listed', async ({ index, sent }) => {
    await mountTasks()
    apiClient.patch.mockResolvedValueOnce({ data: {} })
    await toggle(index)
    expect(apiClient.patch).toHaveBeenCalledWith(`/tasks/${index + 1}`, { status: sent })
    expect(items()).toHaveLength(2)
    expect(box(index).element.checked).toBe(sent === 'completed')
    expect(items()[index].find('.task-content').classes().includes('completed')).toBe(sent === 'completed')
  })

  it('resets the box to the real status after a failed change', async () => {
    await mountTasks()
    apiClient.patch.mockRejectedValueOnce(apiError(500, {}))
    await toggle(0)
    expect(box(0).element.checked).toBe(false)
    expect(items()[0].find('.task-content').classes()).not.toContain('completed')
  })

  it('shows "Görev yok." for an empty list', async () => {
    apiClient.get.mockResolvedValueOnce({ data: [] })
    await mountTasks()
    expect(wrapper.find('.task-list').text()).toBe('Görev yok.')
  })

  it.each([
    { error: apiError(), shown: "Kelvora'ya ulaşılamıyor. Görevler alınamadı." },
    { error: apiError(500, { message: 'Sunucu meşgul.' }), shown: 'Sunucu meşgul.' },
  ])('a failed load shows "$shown", and "Tekrar dene" loads the same filter again', async ({ error, shown }) => {
    apiClient.get.mockRejectedValueOnce(error)
    await mountTasks()
    expect(wrapper.find('.error-text').text()).toBe(shown)
    expect(wrapper.text()).not.toContain('Yükleniyor…')
    await wrapper
      .findAll('button')
      .find((b) => b.text() === 'Tekrar dene')
      .trigger('click')
    await flushPromises()
    expect(apiClient.get.mock.calls.map(([, config]) => config.params)).toEqual([
      { status: 'pending' },
      { status: 'pending' },
    ])
    expect(items()).toHaveLength(tasks().length)
  })

  it('shows "Görev güncellenemedi." by a task whose change failed, until the next tick', async () => {
    await mountTasks()
    apiClient.patch.mockRejectedValueOnce(apiError())
    await toggle(0)
    expect(items()[0].find('.error-text').text()).toBe('Görev güncellenemedi.')
    apiClient.patch.mockResolvedValueOnce({ data: {} })
    await toggle(0)
    expect(items()[0].find('.error-text').exists()).toBe(false)
    expect(box(0).element.checked).toBe(true)
  })

  // Each row: the clicks on one box before any answer, then how the answers
  // end (in order); the box and the stored status follow the last click.
  it.each([
    { name: 'tick, untick', clicks: 2, outcomes: ['ok', 'ok'], sent: ['completed', 'pending'], checked: false },
    { name: 'tick, untick, tick', clicks: 3, outcomes: ['ok'], sent: ['completed'], checked: true },
    {
      name: 'tick, untick, tick, untick',
      clicks: 4,
      outcomes: ['ok', 'ok'],
      sent: ['completed', 'pending'],
      checked: false,
    },
    { name: 'tick fails, untick', clicks: 2, outcomes: ['fail'], sent: ['completed'], checked: false },
  ])('overlapping ticks: $name', async ({ clicks, outcomes, sent, checked }) => {
    await mountTasks()
    const answers = outcomes.map(() => deferred())
    for (const answer of answers) apiClient.patch.mockReturnValueOnce(answer.promise)
    for (let i = 0; i < clicks; i++) await toggle(0)
    for (const [i, answer] of answers.entries()) {
      if (outcomes[i] === 'ok') answer.resolve({ data: {} })
      else answer.reject(apiError())
      await flushPromises()
    }
    expect(apiClient.patch.mock.calls.map(([, body]) => body.status)).toEqual(sent)
    expect(box(0).element.checked).toBe(checked)
    expect(items()[0].find('.task-content').classes().includes('completed')).toBe(checked)
  })
})
