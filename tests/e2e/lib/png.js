// Reads the pixels of a PNG as WebDriver screenshots are written (8-bit RGB or
// RGBA, not interlaced), enough to tell an empty picture from a drawn one.
import { inflateSync } from 'node:zlib'

function paeth(a, b, c) {
  const p = a + b - c
  const pa = Math.abs(p - a)
  const pb = Math.abs(p - b)
  const pc = Math.abs(p - c)
  if (pa <= pb && pa <= pc) return a
  return pb <= pc ? b : c
}

// Returns {width, height, channels, pixels} with the rows unfiltered.
export function decodePng(buffer) {
  let offset = 8
  let header
  const data = []
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset)
    const type = buffer.toString('latin1', offset + 4, offset + 8)
    const body = buffer.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        color: body[9],
        interlace: body[12],
      }
    } else if (type === 'IDAT') {
      data.push(body)
    }
    offset += 12 + length
  }
  if (!header || header.depth !== 8 || header.interlace !== 0 || ![2, 6].includes(header.color)) {
    throw new Error(`unsupported PNG: ${JSON.stringify(header)}`)
  }
  const channels = header.color === 6 ? 4 : 3
  const stride = header.width * channels
  const raw = inflateSync(Buffer.concat(data))
  const pixels = Buffer.alloc(stride * header.height)
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)]
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter]
      pixels[y * stride + x] = (row[x] + predictor) & 0xff
    }
  }
  return { width: header.width, height: header.height, channels, pixels }
}

// How many different colours the picture holds: 1 for an empty area, many
// for anti-aliased text.
export function distinctColours(png) {
  const seen = new Set()
  for (let i = 0; i < png.pixels.length; i += png.channels) {
    seen.add(png.pixels.readUIntBE(i, png.channels))
  }
  return seen.size
}
