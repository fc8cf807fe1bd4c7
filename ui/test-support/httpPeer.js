// A small scripted HTTP service for the pages' tests: it records every request
// and answers through a handler the test sets. It speaks CORS like the real
// service, so the same peer serves axios's XHR adapter under jsdom.
import { createServer } from 'node:http'

export async function startPeer() {
  const peer = {
    url: '',
    requests: [],
    // (request) => { status, body } or a promise of it; { drop: true } closes
    // the connection without an answer, like a service that went away
    handle: () => ({ status: 404, body: { message: 'no handler' } }),
    count(method, path) {
      return this.requests.filter((r) => r.method === method && r.path === path).length
    },
    reset() {
      this.requests = []
      this.handle = () => ({ status: 404, body: { message: 'no handler' } })
    },
    close() {
      return new Promise((resolve) => server.close(resolve))
    },
  }
  const server = createServer(async (req, res) => {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*')
    if (req.method === 'OPTIONS') {
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PATCH, DELETE')
      res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, Idempotency-Key')
      res.writeHead(204).end()
      return
    }
    const chunks = []
    for await (const chunk of req) chunks.push(chunk)
    const text = Buffer.concat(chunks).toString('utf8')
    const url = new URL(req.url, 'http://peer')
    const request = {
      method: req.method,
      path: url.pathname,
      rawUrl: req.url,
      query: url.searchParams,
      headers: req.headers,
      text,
      body: text ? JSON.parse(text) : undefined,
    }
    peer.requests.push(request)
    try {
      const { status, body, drop } = await peer.handle(request)
      if (drop) {
        req.socket.destroy()
        return
      }
      res.writeHead(status, { 'Content-Type': 'application/json' })
      res.end(body === undefined ? '' : JSON.stringify(body))
    } catch (error) {
      res.writeHead(500, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ message: String(error) }))
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  peer.url = `http://127.0.0.1:${server.address().port}`
  return peer
}
