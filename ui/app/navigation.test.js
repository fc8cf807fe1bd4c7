import { expect, it } from 'vitest'
import { pages } from './navigation.js'

// A page module without an entry would be bundled but never reachable, and an
// entry naming no module would leave its route empty (the build's output check
// catches only this second one).
it('the route table names every page module under pages/ once, and no other', () => {
  const files = Object.keys(import.meta.glob('../pages/*.vue')).sort()
  const named = pages.map(({ page }) => `../pages/${page}.vue`).sort()
  expect(named).toEqual(files)
  expect(new Set(pages.map(({ path }) => path)).size).toBe(pages.length)
  expect(new Set(pages.map(({ name }) => name)).size).toBe(pages.length)
})
