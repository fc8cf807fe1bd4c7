import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from '../api/client.js'
import { signOut, userStore } from '../api/session.js'
import { apiError, deferred } from '../test-support/fakeApi.js'
import Settings from './Settings.vue'

vi.mock('../api/client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))
vi.mock('../api/session.js', async () => {
  const { reactive } = await import('vue')
  return { userStore: reactive({ user: null, loading: false }), signOut: vi.fn() }
})

const baseUser = (fields = {}) => ({
  name: 'Ayşe Yılmaz',
  email: 'ayse@example.com',
  entitlements: { plan: 'pro', ai: { used: 12, limit: 100 } },
  ...fields,
})

let wrapper

beforeEach(() => {
  vi.resetAllMocks()
  userStore.user = baseUser()
})

afterEach(() => wrapper?.unmount())

function mountSettings() {
  wrapper = mount(Settings, { attachTo: document.body })
}

async function click(text) {
  const button = wrapper.findAll('button').find((b) => b.text() === text)
  expect(button, `button "${text}"`).toBeTruthy()
  await button.trigger('click')
  await flushPromises()
}

const timeField = () => wrapper.find('input[type="time"]')
const listeningBox = () => wrapper.find('input[type="checkbox"]')
const saveButton = () => wrapper.find('.save-row .pill-button')

describe('settings', () => {
  it.each([
    { plan: 'pro', shown: 'Plan: Pro · AI: 12/100 bu ay' },
    { plan: 'free', shown: 'Plan: Free · AI: 12/100 bu ay' },
    { plan: 'team', shown: 'Plan: Free · AI: 12/100 bu ay' },
  ])('shows the account with plan "$plan"', ({ plan, shown }) => {
    userStore.user = baseUser({ entitlements: { plan, ai: { used: 12, limit: 100 } } })
    mountSettings()
    expect(
      wrapper
        .findAll('.settings-section')[0]
        .findAll('p')
        .map((p) => p.text()),
    ).toEqual(['Ayşe Yılmaz · ayse@example.com', shown])
  })

  it.each([
    { name: 'no brief settings', settings: undefined, time: '07:00', listening: false },
    { name: 'an empty time', settings: { morning_brief_time: '' }, time: '07:00', listening: false },
    {
      name: 'stored values',
      settings: { morning_brief_time: '06:45', continuous_listening_enabled: true },
      time: '06:45',
      listening: true,
    },
  ])('starts from $name', ({ settings, time, listening }) => {
    userStore.user = baseUser({ brief_settings: settings })
    mountSettings()
    expect(timeField().element.value).toBe(time)
    expect(listeningBox().element.checked).toBe(listening)
  })

  it('saves the time and a JSON boolean, stores the answer and cycles "Kaydedildi"', async () => {
    mountSettings()
    await timeField().setValue('08:15')
    await listeningBox().setValue(true)
    apiClient.patch.mockResolvedValueOnce({
      data: { brief_settings: { morning_brief_time: '08:15', continuous_listening_enabled: true } },
    })
    await click('Kaydet')
    expect(apiClient.patch).toHaveBeenCalledWith('/users/me/brief-settings', {
      morning_brief_time: '08:15',
      continuous_listening_enabled: true,
    })
    expect(userStore.user.brief_settings).toEqual({ morning_brief_time: '08:15', continuous_listening_enabled: true })
    expect(wrapper.text()).toContain('Kaydedildi')

    const second = deferred()
    apiClient.patch.mockReturnValueOnce(second.promise)
    await listeningBox().setValue(false)
    await click('Kaydet')
    expect(apiClient.patch).toHaveBeenLastCalledWith('/users/me/brief-settings', {
      morning_brief_time: '08:15',
      continuous_listening_enabled: false,
    })
    expect(wrapper.text()).not.toContain('Kaydedildi')
    expect(saveButton().element.disabled).toBe(true)
    expect(saveButton().text()).toBe('Kaydediliyor…')
    second.resolve({ data: { brief_settings: { morning_brief_time: '08:15', continuous_listening_enabled: false } } })
    await flushPromises()
    expect(wrapper.text()).toContain('Kaydedildi')
    expect(saveButton().element.disabled).toBe(false)
  })

  it('sends an empty time when the field was cleared', async () => {
    mountSettings()
    await timeField().setValue('')
    apiClient.patch.mockResolvedValueOnce({ data: { brief_settings: { morning_brief_time: '' } } })
    await click('Kaydet')
    expect(apiClient.patch).toHaveBeenCalledWith('/users/me/brief-settings', {
      morning_brief_time: '',
      continuous_listening_enabled: false,
    })
  })

  it.each([
    { error: apiError(422, { message: 'Geçersiz saat.' }), shown: 'Geçersiz saat.' },
    { error: apiError(500, {}), shown: 'Ayarlar kaydedilemedi.' },
    { error: apiError(), shown: "Kelvora'ya ulaşılamıyor. Ayarlar kaydedilemedi." },
  ])('a failed save shows "$shown" and "Kaydet" works again', async ({ error, shown }) => {
    mountSettings()
    apiClient.patch.mockRejectedValueOnce(error)
    await click('Kaydet')
    expect(wrapper.text()).not.toContain('Kaydedildi')
    expect(wrapper.find('[role="alert"]').text()).toBe(shown)
    expect(saveButton().element.disabled).toBe(false)
    apiClient.patch.mockResolvedValueOnce({ data: { brief_settings: { morning_brief_time: '07:00' } } })
    await click('Kaydet')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(wrapper.text()).toContain('Kaydedildi')
  })

  it('"Vazgeç" hides the confirmation without a request', async () => {
    mountSettings()
    await click('Hesabımı silmek istiyorum')
    expect(wrapper.text()).toContain('Evet, kalıcı olarak sil')
    await click('Vazgeç')
    expect(wrapper.text()).toContain('Hesabımı silmek istiyorum')
    expect(apiClient.delete).not.toHaveBeenCalled()
  })

  it('moves the focus to "Vazgeç" when the confirmation opens, and back when it closes', async () => {
    mountSettings()
    await click('Hesabımı silmek istiyorum')
    expect(document.activeElement.textContent.trim()).toBe('Vazgeç')
    await click('Vazgeç')
    expect(document.activeElement.textContent.trim()).toBe('Hesabımı silmek istiyorum')
  })

  it('deletes the account and signs out', async () => {
    mountSettings()
    await click('Hesabımı silmek istiyorum')
    apiClient.delete.mockResolvedValueOnce({ data: {} })
    await click('Evet, kalıcı olarak sil')
    expect(apiClient.delete).toHaveBeenCalledWith('/users/me')
    expect(signOut).toHaveBeenCalledOnce()
  })

  it.each([
    { error: apiError(500, {}), shown: 'Hesap silinemedi.' },
    { error: apiError(403, { message: 'Bu hesap silinemez.' }), shown: 'Bu hesap silinemez.' },
  ])('after a failed delete shows "$shown", stays signed in and lets the user try again', async ({ error, shown }) => {
    mountSettings()
    await click('Hesabımı silmek istiyorum')
    const pending = deferred()
    apiClient.delete.mockReturnValueOnce(pending.promise)
    await click('Evet, kalıcı olarak sil')
    const confirm = () => wrapper.find('.delete-button')
    expect(confirm().text()).toBe('Siliniyor…')
    expect(confirm().element.disabled).toBe(true)
    pending.reject(error)
    await flushPromises()
    expect(signOut).not.toHaveBeenCalled()
    expect(wrapper.find('[role="alert"]').text()).toBe(shown)
    expect(confirm().element.disabled).toBe(false)
    apiClient.delete.mockResolvedValueOnce({ data: {} })
    await click('Evet, kalıcı olarak sil')
    expect(signOut).toHaveBeenCalledOnce()
  })
})
