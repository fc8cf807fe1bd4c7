// A small W3C WebDriver client over fetch, enough to drive the app through
// WebKitWebDriver. Every request has its own timeout.

export class WebDriverError extends Error {
  constructor(status, body) {
    const value = body && body.value
    super(`WebDriver ${status}: ${value && value.error ? `${value.error}: ${value.message}` : JSON.stringify(body)}`)
    this.status = status
    this.error = value && value.error
  }
}

export class WebDriver {
  constructor(baseUrl, { requestTimeoutMs = 60_000 } = {}) {
    this.baseUrl = baseUrl.replace(/\/$/, '')
    this.requestTimeoutMs = requestTimeoutMs
    this.sessionId = null
  }

  async request(method, path, body, timeoutMs = this.requestTimeoutMs) {
    const response = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
    const text = await response.text()
    const parsed = text ? JSON.parse(text) : {}
    if (!response.ok) throw new WebDriverError(response.status, parsed)
    return parsed.value
  }

  session(path) {
    if (!this.sessionId) throw new Error('no WebDriver session')
    return `/session/${this.sessionId}${path}`
  }

  async ready() {
    try {
      const status = await this.request('GET', '/status', undefined, 2_000)
      return Boolean(status && status.ready !== false)
    } catch {
      return false
    }
  }

  async newSession(capabilities, timeoutMs) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } }, timeoutMs)
    this.sessionId = value.sessionId
    return value
  }

  async deleteSession() {
    if (!this.sessionId) return
    const path = this.session('')
    this.sessionId = null
    await this.request('DELETE', path, undefined, 10_000)
  }

  execute(script, args = []) {
    return this.request('POST', this.session('/execute/sync'), { script, args })
  }

  // `script` is an async function body; its result (or thrown value) is returned.
  executeAsync(script, args = []) {
    return this.request('POST', this.session('/execute/async'), { script, args })
  }

  setTimeouts(timeouts) {
    return this.request('POST', this.session('/timeouts'), timeouts)
  }

  navigate(url) {
    return this.request('POST', this.session('/url'), { url })
  }

  currentUrl() {
    return this.request('GET', this.session('/url'))
  }

  title() {
    return this.request('GET', this.session('/title'))
  }

  windowRect() {
    return this.request('GET', this.session('/window/rect'))
  }

  setWindowRect(rect) {
    return this.request('POST', this.session('/window/rect'), rect)
  }

  screenshot() {
    return this.request('GET', this.session('/screenshot'))
  }

  elementScreenshot(element) {
    return this.request('GET', this.session(`/element/${element}/screenshot`))
  }

  async findElement(css) {
    const value = await this.request('POST', this.session('/element'), { using: 'css selector', value: css })
    return Object.values(value)[0]
  }

  async findElements(css) {
    const values = await this.request('POST', this.session('/elements'), { using: 'css selector', value: css })
    return values.map((v) => Object.values(v)[0])
  }

  click(element) {
    return this.request('POST', this.session(`/element/${element}/click`), {})
  }

  sendKeys(element, text) {
    return this.request('POST', this.session(`/element/${element}/value`), { text })
  }

  elementText(element) {
    return this.request('GET', this.session(`/element/${element}/text`))
  }

  // W3C actions: `actions` is the list of input sources with their ticks.
  performActions(actions) {
    return this.request('POST', this.session('/actions'), { actions })
  }

  releaseActions() {
    return this.request('DELETE', this.session('/actions'))
  }

  closeWindow() {
    return this.request('DELETE', this.session('/window'))
  }
}

// Runs `invoke(cmd, args)` of the page bridge and returns
// {ok: true, value} or {ok: false, error} without throwing.
export async function invoke(driver, cmd, args = {}) {
  return driver.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__KELVORA__.invoke(cmd, args).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error) }));`,
    [cmd, args],
  )
}
