import axios from 'axios'
import { tokenStore } from './bridge.js'
import { apiBaseUrl } from './settings.js'
import { accessTokenKey, refreshTokenKey, removeTokenPair, storeTokenPair, tokenPairFrom } from './tokens.js'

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

export async function renewTokens() {
  const refreshToken = await tokenStore.get(refreshTokenKey)
  if (!refreshToken) throw new Error('refresh_token yok')
  const { data } = await plainClient.post('/auth/refresh', { refresh_token: refreshToken })
  const pair = tokenPairFrom(data)
  await storeTokenPair(pair)
  return pair.access
}

// One renewal in flight at most; every 401 that arrives meanwhile joins it.
// A failed renewal leaves no tokens behind.
let renewal = null

function sharedRenewal() {
  if (!renewal) {
    renewal = renewTokens()
      .catch(async (error) => {
        await removeTokenPair()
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
  return error.response?.status === 401 &&
    config !== undefined &&
    !config._retried &&
    !String(config.url ?? '').includes('/auth/')
}

apiClient.interceptors.request.use(async (config) => {
  const token = await tokenStore.get(accessTokenKey)
  if (token) config.headers.Authorization = `Bearer ${token}`
  return config
})

apiClient.interceptors.response.use(undefined, async (error) => {
  if (!mayRenew(error)) throw error
  const config = error.config
  config._retried = true
  let token
  try {
    token = await sharedRenewal()
  } catch {
    throw error
  }
  config.headers.Authorization = `Bearer ${token}`
  return apiClient(config)
})
