// Passing a request on to the service, for the tests' proxies in front of it
// on the pages' address.

// The whole body of an incoming request.
export async function requestBody(req) {
  const chunks = []
  for await (const chunk of req) chunks.push(chunk)
  return Buffer.concat(chunks)
}

// `req` (with its `body`) sent on to the service on `port`; its answer with
// the headers that describe the connection or the encoding left out, as
// node:http sets those itself.
export async function forward(port, req, body) {
  const headers = { ...req.headers }
  for (const name of ['host', 'content-length', 'connection', 'keep-alive', 'transfer-encoding', 'expect']) {
    delete headers[name]
  }
  const upstream = await fetch(`http://127.0.0.1:${port}${req.url}`, {
    method: req.method,
    headers,
    body: ['GET', 'HEAD', 'OPTIONS'].includes(req.method) ? undefined : body,
    redirect: 'manual',
  })
  const out = {}
  upstream.headers.forEach((value, name) => {
    if (!['content-length', 'content-encoding', 'transfer-encoding', 'connection'].includes(name)) out[name] = value
  })
  return { status: upstream.status, headers: out, body: Buffer.from(await upstream.arrayBuffer()) }
}
