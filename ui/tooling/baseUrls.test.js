// @vitest-environment node
import { expect, test } from 'vitest'
import { baseUrlsFromEnv } from './baseUrls.js'

test('defaults to the local reference service', () => {
  expect(baseUrlsFromEnv({})).toEqual({ apiBaseUrl: 'http://127.0.0.1:8787/api', authBaseUrl: 'http://127.0.0.1:8787' })
})

test.each([
  ['https://api.kelvora.example/api/', 'https://api.kelvora.example/api'],
  ['http://localhost:9000/api', 'http://localhost:9000/api'],
  ['http://127.0.0.2:8787/api', 'http://127.0.0.2:8787/api'],
  ['http://[::1]:8787/api', 'http://[::1]:8787/api'],
])('accepts %s', (value, expected) => {
  expect(baseUrlsFromEnv({ KELVORA_API_BASE_URL: value }).apiBaseUrl).toBe(expected)
})

test.each([
  ['plain http to another host', 'http://api.kelvora.example/api'],
  ['plain http to a host named like loopback', 'http://127.0.0.1.example.com/api'],
  ['another scheme', 'ftp://127.0.0.1/api'],
  ['no URL at all', 'api.kelvora.example'],
  ['credentials', 'https://user:pw@api.kelvora.example/api'],
  ['a query', 'https://api.kelvora.example/api?x=1'],
])('refuses %s', (_name, value) => {
  expect(() => baseUrlsFromEnv({ KELVORA_AUTH_BASE_URL: value })).toThrow(/KELVORA_AUTH_BASE_URL/)
})
