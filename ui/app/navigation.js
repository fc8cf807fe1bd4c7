// The six pages in navigation order. Each page's code is fetched the first
// time its route is entered.
export const pages = [
  { path: '/', name: 'home', label: 'Not al', component: () => import('../pages/Home.vue') },
  { path: '/gecmis', name: 'history', label: 'Geçmiş', component: () => import('../pages/History.vue') },
  { path: '/gorevler', name: 'tasks', label: 'Görevler', component: () => import('../pages/Tasks.vue') },
  { path: '/takvim', name: 'calendar', label: 'Takvim', component: () => import('../pages/Calendar.vue') },
  { path: '/brief', name: 'brief', label: 'Brief', component: () => import('../pages/Brief.vue') },
  { path: '/ayarlar', name: 'settings', label: 'Ayarlar', component: () => import('../pages/Settings.vue') },
]
