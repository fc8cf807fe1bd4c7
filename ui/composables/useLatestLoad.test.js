import { describe, expect, it, vi } from 'vitest'
import { apiError, deferred } from '../test-support/fakeApi.js'
import { useLatestLoad } from './useLatestLoad.js'

// Each call of the request hands out the next of the given promises.
function loadsOf(...answers) {
  const request = vi.fn()
  for (const answer of answers) request.mockReturnValueOnce(answer.promise)
  const apply = vi.fn()
  return { apply, ...useLatestLoad(request, { apply, fallback: 'Alınamadı.' }) }
}

describe('useLatestLoad', () => {
  it.each([
    ['succeeds', (older) => older.resolve('older')],
    ['fails', (older) => older.reject(apiError(500, { message: 'Eski hata' }))],
  ])('keeps the newer outcome when an older load %s after it', async (_, settleOlder) => {
    const older = deferred()
    const newer = deferred()
    const { apply, loading, error, load } = loadsOf(older, newer)
    const first = load()
    const second = load()
    newer.resolve('newer')
    await second
    settleOlder(older)
    await first
    expect(apply.mock.calls).toEqual([['newer']])
    expect(loading.value).toBe(false)
    expect(error.value).toBe('')
  })

  it('an older answer arriving while the newer load is still under way changes nothing', async () => {
    const older = deferred()
    const newer = deferred()
    const { apply, loading, error, load } = loadsOf(older, newer)
    const first = load()
    load()
    older.reject(apiError(500, {}))
    await first
    expect(apply).not.toHaveBeenCalled()
    expect(loading.value).toBe(true)
    expect(error.value).toBe('')
  })

  it('after cancel the answer under way is ignored, and the next load applies again', async () => {
    const dropped = deferred()
    const next = deferred()
    const { apply, loading, error, load, cancel } = loadsOf(dropped, next)
    const first = load()
    cancel()
    expect(loading.value).toBe(false)
    dropped.reject(apiError(500, {}))
    await first
    expect(error.value).toBe('')
    const second = load()
    expect(loading.value).toBe(true)
    next.resolve('next')
    await second
    expect(apply.mock.calls).toEqual([['next']])
    expect(loading.value).toBe(false)
  })

  it("shows the service's message, or the fallback when there is none", async () => {
    const withMessage = deferred()
    const without = deferred()
    const { error, load } = loadsOf(withMessage, without)
    const first = load()
    withMessage.reject(apiError(422, { message: 'Geçersiz istek' }))
    await first
    expect(error.value).toBe('Geçersiz istek')
    const second = load()
    without.reject(apiError(422, {}))
    await second
    expect(error.value).toBe('Alınamadı.')
  })

  it.each([
    ['no answer at all', apiError(), "Kelvora'ya ulaşılamıyor. Alınamadı."],
    ['a failure before any request', new Error('token store'), 'Alınamadı.'],
  ])('after %s says "%s"', async (_name, failure, shown) => {
    const answer = deferred()
    const { error, load } = loadsOf(answer)
    const pending = load()
    answer.reject(failure)
    await pending
    expect(error.value).toBe(shown)
  })
})
