// The two service addresses are compiled into the pages. Plain http is
// accepted only for the loopback interface (the local reference service);
// anything else has to be https so tokens never cross a network in the clear.

const defaultApiBaseUrl = 'http://127.0.0.1:8787/api'
const defaultAuthBaseUrl = 'http://127.0.0.1:8787'

const loopbackHosts = new Set(['localhost', '[::1]'])

function isLoopback(hostname) {
  return loopbackHosts.has(hostname) || /^127(\.\d{1,3}){3}$/.test(hostname)
}

// Returns the URL without trailing slashes, or throws with the reason.
function checkedBaseUrl(name, value) {
  let url
  try {
    url = new URL(value)
  } catch {
    throw new Error(`${name}: not an absolute URL: ${value}`)
  }
  if (url.search || url.hash || url.username || url.password) {
    throw new Error(`${name}: a base URL has no query, fragment or credentials: ${value}`)
  }
  const secure = url.protocol === 'https:'
  const loopbackHttp = url.protocol === 'http:' && isLoopback(url.hostname)
  if (!secure && !loopbackHttp) {
    throw new Error(`${name}: must be https (plain http only on the loopback interface): ${value}`)
  }
  return url.href.replace(/\/+$/, '')
}

export function baseUrlsFromEnv(env) {
  return {
    apiBaseUrl: checkedBaseUrl('KELVORA_API_BASE_URL', env.KELVORA_API_BASE_URL || defaultApiBaseUrl),
    authBaseUrl: checkedBaseUrl('KELVORA_AUTH_BASE_URL', env.KELVORA_AUTH_BASE_URL || defaultAuthBaseUrl),
  }
}
