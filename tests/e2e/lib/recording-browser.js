// A browser that only writes down what it was asked to open: installed in a
// session's home as the default handler of http, https and tel (nothing
// handles mailto: there). Install it before the app starts.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

// Resolves with `openedUrls(count, timeoutMs)`: the addresses opened so far,
// once there are `count` of them or the time is up.
export function installRecordingBrowser(home) {
  const opened = path.join(home, 'opened.txt')
  const script = path.join(home, 'record-url.sh')
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`)
  chmodSync(script, 0o755)
  const apps = path.join(home, '.local/share/applications')
  mkdirSync(apps, { recursive: true })
  writeFileSync(
    path.join(apps, 'recording-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/tel;\n',
  )
  mkdirSync(path.join(home, '.config'), { recursive: true })
  writeFileSync(
    path.join(home, '.config/mimeapps.list'),
    '[Default Applications]\n' +
      ['http', 'https', 'tel'].map((s) => `x-scheme-handler/${s}=recording-browser.desktop\n`).join(''),
  )
  async function openedUrls(count, timeoutMs = 10_000) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const lines = existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []
      if (lines.length >= count || Date.now() > deadline) return lines
      await sleep(100)
    }
  }
  return { openedUrls }
}
