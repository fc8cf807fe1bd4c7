import { createApp } from 'vue'
import './theme/theme.css'
import App from './app/App.vue'
import { createAppRouter } from './app/router.js'
import { listenForSignInLinks } from './auth/signInFlow.js'
import { startOutbox } from './native/outbox.js'

// Sign-in links may arrive at any time, so their listeners come first; the
// frame does not wait for the registration.
listenForSignInLinks()
startOutbox()
createApp(App).use(createAppRouter()).mount('#app')
