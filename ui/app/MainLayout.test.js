import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, expect, test } from 'vitest'
import { h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import MainLayout from './MainLayout.vue'
import { pages } from './navigation.js'

let wrapper
afterEach(() => wrapper?.unmount())

const page = (title) => ({ render: () => h('section', [h('h1', { class: 'page-title' }, title), h('button', 'Ekle')]) })

async function mountLayout() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: pages.map(({ path, label }) => ({ path, component: page(label) })),
  })
  await router.push('/')
  wrapper = mount(MainLayout, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return router
}

test('has the navigation and main landmarks, the navigation named', async () => {
  await mountLayout()
  expect(wrapper.find('nav').attributes('aria-label')).toBe('Ana menü')
  expect(wrapper.findAll('main')).toHaveLength(1)
  expect(wrapper.find('.nav-item.current').attributes('aria-current')).toBe('page')
})

test("moves the focus to the new page's heading after a navigation, not at the start", async () => {
  const router = await mountLayout()
  expect(document.activeElement).toBe(document.body)
  await wrapper
    .findAll('.nav-item')
    .find((item) => item.text() === 'Geçmiş')
    .trigger('click')
  await flushPromises()
  expect(router.currentRoute.value.path).toBe('/gecmis')
  expect(document.activeElement.tagName).toBe('H1')
  expect(document.activeElement.textContent).toBe('Geçmiş')
  expect(document.activeElement.getAttribute('tabindex')).toBe('-1')
})

test('the first focusable element skips to the page: its heading takes the focus, the page is next', async () => {
  const router = await mountLayout()
  const focusable = [...document.querySelectorAll('a[href], button')]
  expect(focusable[0].textContent.trim()).toBe('İçeriğe geç')
  await wrapper.find('.skip-link').trigger('click')
  expect(router.currentRoute.value.path).toBe('/')
  expect(document.activeElement.tagName).toBe('H1')
  expect(document.activeElement.textContent).toBe('Not al')
  // The next control in document order is the page's own first one.
  const after = focusable.filter(
    (e) => document.activeElement.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING,
  )
  expect(after[0].textContent).toBe('Ekle')
})
