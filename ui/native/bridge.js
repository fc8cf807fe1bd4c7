// The pages' one way into the desktop shell. The shell injects
// window.__KELVORA__ before any page script runs; every page goes through
// these functions so tests can replace the shell in one place.

function shell() {
  const bridge = globalThis.window?.__KELVORA__
  if (!bridge) throw new Error('Kelvora page bridge is not available')
  return bridge
}

export function invoke(cmd, args = {}) {
  try {
    return shell().invoke(cmd, args)
  } catch (error) {
    return Promise.reject(error)
  }
}

// Resolves to a function that ends the subscription.
export async function listen(event, handler) {
  return shell().event.listen(event, handler)
}

export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url })
}
