// WCAG 2.1 contrast of the theme's colours, computed from the values written
// in theme.css: hex, rgb() and oklch() colours, with alpha composited over
// the colour underneath (as the webview paints a translucent colour).

const hexPattern = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i

// `text` as {r, g, b, a}: sRGB components 0..1 (clamped into the gamut) and alpha.
export function parseColor(text) {
  const value = text.trim()
  const hex = hexPattern.exec(value)
  if (hex) {
    let digits = hex[1]
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('')
    const channels = digits.match(/../g).map((pair) => parseInt(pair, 16) / 255)
    return { r: channels[0], g: channels[1], b: channels[2], a: channels[3] ?? 1 }
  }
  const rgb = /^rgba?\(\s*([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*(?:\/\s*([\d.]+%?))?\s*\)$/.exec(value)
  if (rgb) return { r: rgb[1] / 255, g: rgb[2] / 255, b: rgb[3] / 255, a: alphaOf(rgb[4]) }
  const oklch = /^oklch\(\s*([\d.]+)%\s+([\d.]+)\s+([\d.]+)\s*(?:\/\s*([\d.]+%?))?\s*\)$/.exec(value)
  if (oklch) return { ...oklchToSrgb(oklch[1] / 100, Number(oklch[2]), Number(oklch[3])), a: alphaOf(oklch[4]) }
  throw new Error(`not a colour this check reads: ${text}`)
}

function alphaOf(text) {
  if (text === undefined) return 1
  return text.endsWith('%') ? parseFloat(text) / 100 : Number(text)
}

const clamp = (x) => Math.min(1, Math.max(0, x))
const toGamma = (x) => (x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055)
const toLinear = (x) => (x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4)

function oklchToSrgb(l, c, hueDegrees) {
  const h = (hueDegrees * Math.PI) / 180
  const a = c * Math.cos(h)
  const b = c * Math.sin(h)
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3
  const r = 4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_
  const g = -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_
  const bl = -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_
  return { r: clamp(toGamma(r)), g: clamp(toGamma(g)), b: clamp(toGamma(bl)) }
}

// `top` painted over the opaque `bottom`.
export function over(top, bottom) {
  const mix = (t, b) => t * top.a + b * (1 - top.a)
  return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a: 1 }
}

function luminance({ r, g, b }) {
  return 0.2126 * toLinear(r) + 0.7152 * toLinear(g) + 0.0722 * toLinear(b)
}

export function contrast(first, second) {
  const [light, dark] = [luminance(first), luminance(second)].sort((x, y) => y - x)
  return (light + 0.05) / (dark + 0.05)
}

// The custom properties of the first `:root` block of a stylesheet, by name.
export function rootProperties(css) {
  const block = /:root\s*\{([^}]*)\}/.exec(css)?.[1] ?? ''
  const properties = {}
  for (const [, name, value] of block.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) properties[name] = value.trim()
  return properties
}
