import { createRouter, createWebHashHistory } from 'vue-router'
import { pages } from './navigation.js'

// Flat routes matched exactly: no trailing-slash or letter-case variants,
// no redirects and no catch-all (an unknown path shows an empty content area).
export function createAppRouter(history = createWebHashHistory()) {
  return createRouter({
    history,
    strict: true,
    sensitive: true,
    routes: pages.map(({ path, name, component }) => ({ path, name, component })),
  })
}
