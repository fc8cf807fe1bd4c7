import axios from 'axios'
import { accessTokenKey, refreshTokenKey, tokenPairFrom, tokenStore } from './tokenStore.js'
import { currentGeneration, endSessionOf, storeRenewedPair } from './session.js'
import { apiBaseUrl } from './serviceUrls.js'

// JSON in both directions, no time limit and no cookies; axios leaves out
// undefined query values and writes spaces as "+".
const wireDefaults = {
  baseURL: apiBaseUrl,
  timeout: 0,
  withCredentials: false,
  headers: { Accept: 'application/json, text/plain, */*' },
}

export const apiClient = axios.create(wireDefaults)

// The renewal request bypasses apiClient's hooks: it carries no bearer token
// and its own failure must not start another renewal.
const plainClient = axios.create(wireDefaults)

// A renewal the service refused (or could not even be asked for, with no
// refresh token stored) ends the session; one that got no answer or a server
// error leaves the tokens alone, since the refresh token may well still be good.
function refusal(message) {
  const error = new Error(message)
  error.refused = true
  return error
}

function isRefusedRenewal(error) {
  const status = error?.response?.status
  if (status === undefined) return error?.refused === true
  return status >= 400 && status < 500
}

async function renewTokens(generation = currentGeneration()) {
  const refreshToken = await tokenStore.get(refreshTokenKey)
  if (!refreshToken) throw refusal('refresh_token yok')
  const { data } = await plainClient.post('/auth/refresh', { refresh_token: refreshToken })
  let pair
  try {
    pair = tokenPairFrom(data)
  } catch (error) {
    throw refusal(error.message)
  }
  if (!(await storeRenewedPair(pair, generation))) throw refusal('session ended during renewal')
  return pair.access
}

// One renewal in flight at most; every 401 that arrives meanwhile joins it.
let renewal = null

function sharedRenewal() {
  if (!renewal) {
    const generation = currentGeneration()
    renewal = renewTokens(generation)
      .catch(async (error) => {
        if (isRefusedRenewal(error)) await endSessionOf(generation)
        throw error
      })
      .finally(() => {
        renewal = null
      })
  }
  return renewal
}

function mayRenew(error) {
  const config = error.config
  return (
    error.response?.status === 401 &&
    config !== undefined &&
    !config._retried &&
    config._token === undefined &&
    !String(config.url ?? '').includes('/auth/')
  )
}

apiClient.interceptors.request.use(async (config) => {
  // `_token` asks with a token that is not (yet) stored; such a request is
  // never renewed, since the stored refresh token belongs to another account.
  const token = config._token ?? (await tokenStore.get(accessTokenKey))
  if (token) config.headers.Authorization = `Bearer ${token}`
  return config
})

// Told of every answer in 2xx: the outbox sends what waits as soon as the
// service is reachable again.
const answerListeners = new Set()
export function onServiceAnswer(listener) {
  answerListeners.add(listener)
  return () => answerListeners.delete(listener)
}

apiClient.interceptors.response.use((response) => {
  for (const listener of answerListeners) listener(response)
  return response
})

apiClient.interceptors.response.use(undefined, async (error) => {
  if (!mayRenew(error)) throw error
  const config = error.config
  config._retried = true
  let token
  try {
    token = await sharedRenewal()
  } catch (renewalError) {
    // The page shows why the service could not be reached; after a refusal
    // the request's own 401 stands.
    throw isRefusedRenewal(renewalError) ? error : renewalError
  }
  config.headers.Authorization = `Bearer ${token}`
  return apiClient(config)
})
