// The reference Kelvora service for end-to-end tests, on the address compiled
// into the pages (KELVORA_API_BASE_URL / KELVORA_AUTH_BASE_URL as at build time,
// http://127.0.0.1:8787 by default), so that port has to be free.
import { spawn } from 'node:child_process'
import { openSync } from 'node:fs'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

import { waitForExit } from '../../support/desktop-session.mjs'

export const apiBase = new URL(process.env.KELVORA_API_BASE_URL ?? 'http://127.0.0.1:8787/api')
export const authBase = new URL(process.env.KELVORA_AUTH_BASE_URL ?? apiBase.origin)

async function answers() {
  try {
    await fetch(`${apiBase.href}/users/me`, { signal: AbortSignal.timeout(1_000) })
    return true
  } catch {
    return false
  }
}

// Starts kelvora-server with its data and log in `dir`; resolves once it
// answers. The returned object's stop() ends it; hold(fn) runs `fn` with the
// process stopped (SIGSTOP), so that requests made meanwhile wait for an
// answer until `fn` is done.
export async function startReferenceService(dir, { server = process.env.KELVORA_SERVER, timeoutMs = 20_000 } = {}) {
  if (await answers()) throw new Error(`something already listens on ${apiBase.origin}; stop it first`)
  const log = openSync(path.join(dir, 'server.log'), 'a')
  const child = spawn(
    server,
    ['--port', apiBase.port || '80', '--bind', apiBase.hostname, '--data-dir', path.join(dir, 'service-data')],
    { stdio: ['ignore', log, log] },
  )
  child.on('error', () => {})
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return
    child.kill('SIGTERM')
    await waitForExit(child, 10_000).catch(() => child.kill('SIGKILL'))
  }
  const hold = async (fn) => {
    child.kill('SIGSTOP')
    try {
      return await fn()
    } finally {
      child.kill('SIGCONT')
    }
  }
  const deadline = Date.now() + timeoutMs
  while (!(await answers())) {
    if (child.exitCode !== null) throw new Error(`kelvora-server ended with ${child.exitCode}; see ${dir}/server.log`)
    if (Date.now() > deadline) {
      await stop()
      throw new Error('kelvora-server did not come up')
    }
    await sleep(100)
  }
  return { child, stop, hold }
}

// What the browser does on the service's start page for `provider`: submits
// the sign-in form, whose answer sends it to the app's sign-in link. Such a
// link answers no sign-in the app started, so the app asks before it takes it
// (signInLinkFor makes one it asked for).
export async function signInLink(form, provider = 'google') {
  const start =
    provider === 'google'
      ? `${authBase.origin}/auth/google/redirect?flow=desktop`
      : `${apiBase.href}/auth/apple/authorize`
  return submitSignInForm(start, form)
}

// What the browser does with a start address the app opened (`start`, as the
// app wrote it, with its own value in it): opens the page, fills in its form
// (the hidden fields as they came) and follows it to the sign-in link.
export async function signInLinkFor(start, form) {
  const page = await fetch(start, { signal: AbortSignal.timeout(10_000) })
  if (page.status !== 200) throw new Error(`the start page answered ${page.status}`)
  const html = await page.text()
  const unescape = (text) =>
    text.replace(/&(amp|lt|gt|quot|#39);/g, (_, name) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[name])
  const action = unescape(/<form method="post" action="([^"]*)"/.exec(html)?.[1] ?? '')
  const hidden = [...html.matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)].map(([, n, v]) => [
    unescape(n),
    unescape(v),
  ])
  return submitSignInForm(new URL(action, start).href, { ...Object.fromEntries(hidden), ...form })
}

async function submitSignInForm(address, form) {
  const response = await fetch(address, {
    method: 'POST',
    body: new URLSearchParams(form),
    redirect: 'manual',
    signal: AbortSignal.timeout(10_000),
  })
  if (response.status !== 302) throw new Error(`sign-in form answered ${response.status}`)
  return response.headers.get('location')
}

// A session of the test's own at the service, from a sign-in link: a call
// `(method, route, body)` answering {status, body}, to see what the service
// holds beside what the app shows.
export async function serviceClient(link) {
  const ticket = new URL(link).searchParams.get('ticket')
  const exchange = await fetch(`${apiBase.href}/auth/google/exchange`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ticket }),
    signal: AbortSignal.timeout(10_000),
  })
  if (exchange.status !== 200) throw new Error(`the ticket exchange answered ${exchange.status}`)
  const { access_token: token } = await exchange.json()
  return async (method, route, body) => {
    const response = await fetch(`${apiBase.href}${route}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(10_000),
    })
    const text = await response.text()
    return { status: response.status, body: text ? JSON.parse(text) : null }
  }
}
