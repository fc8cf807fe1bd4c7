import { createFakeOutbox } from './fakeOutbox.js'

// Stands in for the desktop shell behind window.__KELVORA__: an in-memory
// token store, the URL opener and event subscriptions the test can fire.
export function installFakeShell() {
  const shell = {
    tokens: new Map(),
    // every token store operation in order: ['set', 'access_token'], ...
    tokenOps: [],
    openedUrls: [],
    subscriptions: [],
    listeners: new Map(),
    failOpen: false,
    // the deep-link plugin's current link: the start argument, as a list, or null
    currentLinks: null,
    // plugin:outbox in memory (test-support/fakeOutbox.js)
    outbox: createFakeOutbox(),
    async emit(event, payload) {
      const handlers = this.listeners.get(event) ?? []
      await Promise.all(handlers.map((handler) => handler({ event, id: 1, payload })))
    },
  }
  async function invoke(cmd, args = {}) {
    switch (cmd) {
      case 'plugin:token-store|get':
        shell.tokenOps.push(['get', args.key])
        return shell.tokens.get(args.key) ?? null
      case 'plugin:token-store|set':
        shell.tokenOps.push(['set', args.key])
        shell.tokens.set(args.key, args.value)
        return null
      case 'plugin:token-store|remove':
        shell.tokenOps.push(['remove', args.key])
        shell.tokens.delete(args.key)
        return null
      case 'plugin:deep-link|get_current':
        return shell.currentLinks
      case 'plugin:opener|open_url':
        if (shell.failOpen) throw 'no browser'
        shell.openedUrls.push(args.url)
        return null
      default: {
        const answer = shell.outbox.handle(cmd, args)
        if (answer === undefined) throw `command ${cmd} not found`
        return answer
      }
    }
  }
  globalThis.window ??= {}
  globalThis.window.__KELVORA__ = {
    invoke,
    event: {
      async listen(event, handler) {
        shell.subscriptions.push(event)
        shell.listeners.set(event, [...(shell.listeners.get(event) ?? []), handler])
        return () =>
          shell.listeners.set(
            event,
            (shell.listeners.get(event) ?? []).filter((h) => h !== handler),
          )
      },
    },
  }
  return shell
}
