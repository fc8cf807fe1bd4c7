// The route table: the six pages in navigation order. `page` names the page's
// module, pages/<page>.vue. Everything else about a page follows from its
// entry here: its route (router.js), its navigation item (MainLayout.vue) and
// its own script chunk in dist/ (tooling/layout.js, which reads this table at
// build time, so it holds plain data only).
export const pages = [
  { path: '/', name: 'home', label: 'Not al', page: 'Home' },
  { path: '/gecmis', name: 'history', label: 'Geçmiş', page: 'History' },
  { path: '/gorevler', name: 'tasks', label: 'Görevler', page: 'Tasks' },
  { path: '/takvim', name: 'calendar', label: 'Takvim', page: 'Calendar' },
  { path: '/brief', name: 'brief', label: 'Brief', page: 'Brief' },
  { path: '/ayarlar', name: 'settings', label: 'Ayarlar', page: 'Settings' },
]
