// Recognised Turkish text as a reader compares it: the real model mishears
// some words of synthetic speech, so tests check the key words of what was said.
import assert from 'node:assert/strict'

// Lower case the Turkish way (İ to i, I to ı), split at anything but letters and digits.
export const words = (text) =>
  text
    .toLocaleLowerCase('tr-TR')
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean)

// Fails unless `heard` holds every one of `keyWords` as a word.
export function assertHeard(heard, keyWords) {
  const got = words(heard)
  const missing = keyWords.filter((word) => !got.includes(word))
  assert.deepEqual(missing, [], `key words not heard in "${heard}"`)
}
