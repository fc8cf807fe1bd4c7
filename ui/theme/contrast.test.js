// @vitest-environment node
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { contrast, over, parseColor, rootProperties } from './contrast.js'

const theme = rootProperties(readFileSync(new URL('./theme.css', import.meta.url), 'utf8'))
const white = parseColor('#fff')

// A colour of the theme by its property name, `alpha` of it over `under`
// (white unless told), as the pages paint it.
function paint(name, { alpha = 1, under = white } = {}) {
  const value = theme[name]
  expect(value, name).toBeTruthy()
  const colour = parseColor(value)
  return over({ ...colour, a: colour.a * alpha }, under)
}

const text = 4.5 // body text
const large = 3 // large text, control borders, focus rings

// Every text and control edge of the pages against what is behind it.
const pairs = [
  ['body text', paint('--color-text'), paint('--color-bg'), text],
  ['body text in a quiet box', paint('--color-text'), paint('--color-bg-alt'), text],
  ['muted text', paint('--color-text-muted'), paint('--color-bg'), text],
  [
    'muted text in a quiet box, status pill of another value',
    paint('--color-text-muted'),
    paint('--color-bg-alt'),
    text,
  ],
  [
    'version label',
    paint('--color-text-muted', { alpha: Number(theme['--version-opacity']) }),
    paint('--color-bg'),
    text,
  ],
  [
    'placeholder',
    paint('--color-text', { alpha: parseFloat(theme['--placeholder-strength']) / 100 }),
    paint('--color-bg'),
    text,
  ],
  ['link, navigation item, outlined button', paint('--color-primary'), paint('--color-bg'), text],
  ['"Şimdi durdur" and links in a quiet box', paint('--color-primary'), paint('--color-bg-alt'), text],
  ['pill button', paint('--color-white'), paint('--color-primary'), text],
  ['pill button on hover', paint('--color-white'), paint('--color-primary-dark'), text],
  ['Apple sign-in button', paint('--color-white'), paint('--color-black'), text],
  ['gradient title, accent end', paint('--color-accent'), paint('--color-bg'), text],
  [
    'category pill',
    paint('--color-primary'),
    paint('--color-primary', { alpha: parseFloat(theme['--category-pill-strength']) / 100 }),
    text,
  ],
  ['filter selector', paint('--color-primary'), paint('--color-primary', { alpha: 0.05 }), text],
  ['"Hayır" in the calendar offer', paint('--color-text-muted'), paint('--color-primary', { alpha: 0.05 }), text],
  ['status pill, waiting for a category', paint('--color-amber-700'), paint('--color-amber-100'), text],
  ['status pill, processing', paint('--color-blue-700'), paint('--color-blue-100'), text],
  ['status pill, processed', paint('--color-emerald-700'), paint('--color-emerald-100'), text],
  ['status pill, failed', paint('--color-red-700'), paint('--color-red-100'), text],
  ['status pill, quota exceeded', paint('--color-orange-700'), paint('--color-orange-100'), text],
  ['added-to-calendar box', paint('--color-emerald-700'), paint('--color-emerald-50'), text],
  ['error text, delete actions', paint('--color-red-600'), paint('--color-bg'), text],
  ['delete button', paint('--color-white'), paint('--color-red-600'), text],
  ['success text', paint('--color-green-600'), paint('--color-bg'), text],
  ['field border, page-number border', paint('--color-border'), paint('--color-bg'), large],
  ['focus ring of the fields', paint('--focus-ring-color'), paint('--color-bg'), large],
  [
    'focus ring of the fields in a quiet box',
    paint('--focus-ring-color', { under: paint('--color-bg-alt') }),
    paint('--color-bg-alt'),
    large,
  ],
  ['focus outline of the controls', paint('--color-primary'), paint('--color-bg'), large],
  ['focus outline of the controls in a quiet box', paint('--color-primary'), paint('--color-bg-alt'), large],
]

describe('theme contrast (WCAG 2.1 AA)', () => {
  it.each(pairs)('%s', (_name, front, back, minimum) => {
    expect(contrast(front, back)).toBeGreaterThanOrEqual(minimum)
  })
})

describe('colour reading', () => {
  it.each([
    ['#fff', 21, '#000'],
    ['#777', 4.48, '#fff'],
    ['oklch(100% 0 0)', 21, 'oklch(0% 0 0)'],
    ['rgb(255 255 255 / 50%)', 1, '#ffffff80'],
  ])('%s against %s', (first, ratio, second) => {
    expect(contrast(over(parseColor(first), white), over(parseColor(second), white))).toBeCloseTo(ratio, 2)
  })

  it('refuses a colour it cannot read instead of passing it', () => {
    expect(() => parseColor('color-mix(in oklab, red, blue)')).toThrow()
  })
})
