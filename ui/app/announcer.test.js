import { mount } from '@vue/test-utils'
import { afterEach, expect, test, vi } from 'vitest'
import { announce } from './announcer.js'
import LiveRegion from './LiveRegion.vue'

afterEach(() => vi.useRealTimers())

test('the live region is polite, and the same text said twice is emptied in between so it is read twice', async () => {
  vi.useFakeTimers()
  const wrapper = mount(LiveRegion)
  const region = () => wrapper.find('[aria-live="polite"]')
  expect(region().attributes('role')).toBe('status')
  announce('Kaydedildi')
  await vi.runAllTimersAsync()
  expect(region().text()).toBe('Kaydedildi')
  announce('Kaydedildi')
  await wrapper.vm.$nextTick()
  expect(region().text()).toBe('')
  await vi.runAllTimersAsync()
  expect(region().text()).toBe('Kaydedildi')
  // Of two texts in quick succession only the last is said.
  announce('Dinliyorum… (durunca otomatik durur)')
  announce('Yazıya dökülüyor…')
  await vi.runAllTimersAsync()
  expect(region().text()).toBe('Yazıya dökülüyor…')
  wrapper.unmount()
})
