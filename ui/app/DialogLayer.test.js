import { mount } from '@vue/test-utils'
import { afterEach, expect, test } from 'vitest'
import { h, nextTick, ref } from 'vue'
import DialogLayer from './DialogLayer.vue'

let wrapper
afterEach(() => wrapper?.unmount())

const press = (key, shiftKey = false) =>
  document.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }))

// Two dialogs, the second opened over the first, each closing itself.
function twoLayers() {
  const open = ref({ lower: true, upper: true })
  const layer = (name) =>
    open.value[name]
      ? h(DialogLayer, { onClose: () => (open.value[name] = false) }, () => [
          h('button', `${name} a`),
          h('button', `${name} b`),
        ])
      : null
  wrapper = mount({ render: () => h('div', [layer('lower'), layer('upper')]) }, { attachTo: document.body })
  return open
}

test('Escape closes only the dialog on top, then the one below', async () => {
  const open = twoLayers()
  await nextTick()
  press('Escape')
  expect(open.value).toEqual({ lower: true, upper: false })
  await nextTick()
  press('Escape')
  expect(open.value).toEqual({ lower: false, upper: false })
})

test("Tab cycles through the top dialog's buttons only", async () => {
  twoLayers()
  await nextTick()
  await nextTick()
  const [lower, upper] = wrapper.findAll('[role="dialog"]').map((d) => [...d.element.querySelectorAll('button')])
  expect(document.activeElement).toBe(wrapper.findAll('[role="dialog"]')[1].element)
  upper[1].focus()
  press('Tab')
  expect(document.activeElement).toBe(upper[0])
  press('Tab', true)
  expect(document.activeElement).toBe(upper[1])
  lower[0].focus()
  press('Tab')
  expect(document.activeElement).toBe(upper[0])
})
