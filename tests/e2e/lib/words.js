// Recognised Turkish text as a reader compares it: the real model mishears
// some words of synthetic speech, so tests check the key words of what was said.
import assert from 'node:assert/strict'

// Lower case the Turkish way (İ to i, I to ı), split at anything but letters and digits.
export const words = (text) =>
  text
    .toLocaleLowerCase('tr-TR')
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean)

// Fails unless `heard` holds at least `atLeast` of `keyWords` (all of them
// unless told) as words.
export function assertHeard(heard, keyWords, { atLeast = keyWords.length } = {}) {
  const got = words(heard)
  const missing = keyWords.filter((word) => !got.includes(word))
  assert.ok(keyWords.length - missing.length >= atLeast, `key words ${missing.join(', ')} not heard in "${heard}"`)
}
