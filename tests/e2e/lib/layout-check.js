// Whether what the page shows fits its window: no text or control cut off at
// the window's edges or by a box that hides its overflow, and no two of them
// drawn over each other. Run inside the page; resolves with a list of
// problems (empty when it fits), each naming the elements involved.
export const layoutProblems = `
const describe = (e) => {
  const text = (e.innerText ?? e.value ?? e.getAttribute('aria-label') ?? '').trim().replace(/\\s+/g, ' ').slice(0, 40)
  return e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '') + (text ? ' "' + text + '"' : '')
}
const visible = (e) => {
  const style = getComputedStyle(e)
  if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false
  const r = e.getBoundingClientRect()
  return r.width > 0 && r.height > 0
}
// What a reader sees: controls, images, and elements holding text of their own.
const ownText = (e) => [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '')
// An open dialog covers the page on purpose: only its own content counts then.
const modals = document.querySelectorAll('[aria-modal="true"]')
const scope = modals.length > 0 ? modals[modals.length - 1] : document.body
const readable = [...scope.querySelectorAll('*')].filter(
  (e) => !e.closest('.visually-hidden, [aria-hidden="true"]') && visible(e) &&
    (e.matches('button, input, select, textarea, img, a') || ownText(e)),
)
const problems = []
const width = document.documentElement.clientWidth
if (document.documentElement.scrollWidth > width + 1)
  problems.push('the page is ' + document.documentElement.scrollWidth + ' px wide in a window of ' + width + ' px')
for (const e of readable) {
  const r = e.getBoundingClientRect()
  if (r.left < -1 || r.right > width + 1) problems.push(describe(e) + ' runs past the window (' + Math.round(r.left) + '..' + Math.round(r.right) + ')')
  // Cut off by an ancestor that hides what overflows it.
  for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
    const style = getComputedStyle(a)
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue
    const box = a.getBoundingClientRect()
    const scrolls = (style.overflowY === 'auto' || style.overflowY === 'scroll')
    if (r.left < box.left - 1 || r.right > box.right + 1 || (!scrolls && (r.top < box.top - 1 || r.bottom > box.bottom + 1)))
      problems.push(describe(e) + ' is cut off by ' + describe(a))
    break
  }
}
// Overlaps between readable elements that are not inside one another; the
// header stays on top while the page scrolls, so it is compared at the top.
for (let i = 0; i < readable.length; i++) {
  for (let j = i + 1; j < readable.length; j++) {
    const a = readable[i], b = readable[j]
    if (a.contains(b) || b.contains(a)) continue
    const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect()
    const x = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left)
    const y = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top)
    if (x > 1 && y > 1) problems.push(describe(a) + ' overlaps ' + describe(b))
  }
}
return problems
`
