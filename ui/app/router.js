import { createRouter, createWebHashHistory } from 'vue-router'
import { pages } from './navigation.js'

// Each page's code is fetched the first time its route is entered.
const pageModules = import.meta.glob('../pages/*.vue')

// Flat routes matched exactly: no trailing-slash or letter-case variants,
// no redirects and no catch-all (an unknown path shows an empty content area).
export function createAppRouter(history = createWebHashHistory()) {
  return createRouter({
    history,
    strict: true,
    sensitive: true,
    routes: pages.map(({ path, name, page }) => ({ path, name, component: pageModules[`../pages/${page}.vue`] })),
  })
}
