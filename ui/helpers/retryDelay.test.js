// @vitest-environment node
import { expect, test } from 'vitest'
import { retryDelayAfter } from './retryDelay.js'

test('the waits between tries double from a second up to a minute', () => {
  expect([1, 2, 3, 4, 5, 6, 7, 8, 20].map(retryDelayAfter)).toEqual([
    1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000,
  ])
})
