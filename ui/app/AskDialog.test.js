import { mount } from '@vue/test-utils'
import { afterEach, expect, test } from 'vitest'
import { h, nextTick } from 'vue'
import AskDialog from './AskDialog.vue'
import { askToConfirm, question, tell } from './ask.js'

let wrapper
afterEach(() => {
  question.value?.answer(false)
  wrapper?.unmount()
  document.body.innerHTML = ''
})

// The dialog as the frame mounts it, beside a button that asks.
async function mountWithOpener() {
  wrapper = mount(
    { render: () => h('div', [h('button', { id: 'opener' }, 'Sil'), h(AskDialog)]) },
    { attachTo: document.body },
  )
  const opener = document.getElementById('opener')
  opener.focus()
  return opener
}

const settle = async () => {
  await nextTick()
  await nextTick()
}
const press = (key) => document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
const dialog = () => document.querySelector('[role="alertdialog"]')
const buttons = () => [...dialog().querySelectorAll('button')].map((b) => b.textContent.trim())

test.each([
  { name: 'the yes button', act: () => dialog().querySelector('.ask-yes').click(), answer: true },
  { name: '"Vazgeç"', act: () => dialog().querySelector('.ask-default').click(), answer: false },
  { name: 'Escape', act: () => press('Escape'), answer: false },
])('answers $answer on $name, focus starting on "Vazgeç" and going back to the opener', async ({ act, answer }) => {
  const opener = await mountWithOpener()
  const asked = askToConfirm('Bu notu silmek istediğine emin misin?', 'Sil', { destructive: true })
  await settle()
  expect(dialog().getAttribute('aria-modal')).toBe('true')
  expect(document.getElementById(dialog().getAttribute('aria-labelledby')).textContent).toBe(
    'Bu notu silmek istediğine emin misin?',
  )
  expect(buttons()).toEqual(['Vazgeç', 'Sil'])
  expect(dialog().querySelector('.ask-yes').classList.contains('ask-destructive')).toBe(true)
  expect(document.activeElement.textContent.trim()).toBe('Vazgeç')
  act()
  expect(await asked).toBe(answer)
  await settle()
  expect(dialog()).toBeNull()
  expect(document.activeElement).toBe(opener)
})

test('a message has only "Tamam", which has the focus; a second question waits for the first', async () => {
  await mountWithOpener()
  const told = tell('Takvime eklenemedi.')
  const next = askToConfirm('Gönderilmemiş notun silinecek. Sayfadan çıkılsın mı?', 'Çık')
  await settle()
  expect(buttons()).toEqual(['Tamam'])
  expect(document.activeElement.textContent.trim()).toBe('Tamam')
  press('Escape')
  await told
  await settle()
  expect(dialog().textContent).toContain('Sayfadan çıkılsın mı?')
  expect(buttons()).toEqual(['Vazgeç', 'Çık'])
  expect(dialog().querySelector('.ask-yes').classList.contains('ask-destructive')).toBe(false)
  dialog().querySelector('.ask-yes').click()
  expect(await next).toBe(true)
})
