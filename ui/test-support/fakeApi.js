// What the page tests put in place of the API client and its answers.
import { vi } from 'vitest'

// What apiClient rejects with: an axios error that carries the response when
// there was one (none: no answer at all).
export function apiError(status, data) {
  const error = new Error(status ? `Request failed with status code ${status}` : 'Network Error')
  error.isAxiosError = true
  if (status) error.response = { status, data }
  else error.code = 'ERR_NETWORK'
  return error
}

// A promise whose outcome the test decides later.
export function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export function mockApiClient() {
  return { get: vi.fn(), post: vi.fn(), patch: vi.fn(), delete: vi.fn() }
}
