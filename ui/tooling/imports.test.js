// @vitest-environment node
// The folders of the pages' code keep to their jobs (docs/ui.md, "Layout"):
// these checks read the sources as they stand, so a module that strays into
// another folder's job fails here rather than in review.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, test } from 'vitest'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const skipped = new Set(['node_modules', 'dist', 'test-support', 'tooling'])

function sourcesUnder(folder) {
  return readdirSync(join(root, folder), { withFileTypes: true }).flatMap((entry) => {
    const path = folder ? `${folder}/${entry.name}` : entry.name
    if (entry.isDirectory()) return skipped.has(entry.name) ? [] : sourcesUnder(path)
    return /\.(js|vue)$/.test(entry.name) && !entry.name.endsWith('.test.js') && path !== 'vite.config.js' ? [path] : []
  })
}

const text = new Map(sourcesUnder('').map((path) => [path, readFileSync(join(root, path), 'utf8')]))

// Static, side-effect and dynamic imports; bare names are packages.
function importsOf(path) {
  const specifiers = [...text.get(path).matchAll(/(?:\bfrom|\bimport)\s*\(?\s*'([^']+)'/g)].map((m) => m[1])
  return specifiers.map((spec) => (spec.startsWith('.') ? normalize(join(dirname(path), spec)) : spec))
}

const folderOf = (path) => (path.includes('/') ? path.split('/')[0] : '.')
const localImports = (path) => importsOf(path).filter((target) => text.has(target))

function strays(rule) {
  return [...text.keys()].flatMap((path) =>
    localImports(path)
      .filter((target) => rule(path, target))
      .map((target) => `${path} -> ${target}`),
  )
}

describe('the layout of ui/', () => {
  test('no module imports itself back through others', () => {
    const cycles = []
    const state = new Map()
    const visit = (path, stack) => {
      state.set(path, 'open')
      for (const target of localImports(path)) {
        if (state.get(target) === 'open') cycles.push([...stack.slice(stack.indexOf(target)), target].join(' -> '))
        else if (!state.has(target)) visit(target, [...stack, target])
      }
      state.set(path, 'done')
    }
    for (const path of text.keys()) if (!state.has(path)) visit(path, [path])
    expect(cycles).toEqual([])
  })

  test.each([
    [
      'the frame and the pages sit on top: nothing below imports them',
      ['api', 'auth', 'composables', 'helpers', 'native'],
      ['app', 'pages'],
    ],
    ['the API and the native bridge know nothing of the sign-in flow', ['api', 'native'], ['auth']],
    ['helpers are plain functions of their own', ['helpers'], ['api', 'app', 'auth', 'composables', 'native', 'pages']],
  ])('%s', (_rule, from, forbidden) => {
    expect(strays((path, target) => from.includes(folderOf(path)) && forbidden.includes(folderOf(target)))).toEqual([])
  })

  test('a page imports no other page', () => {
    expect(strays((path, target) => folderOf(path) === 'pages' && folderOf(target) === 'pages')).toEqual([])
  })

  test.each([
    ['the shell is reached only through native/', 'native', (source) => source.includes('__KELVORA__')],
    ['the service is reached only through api/', 'api', (source, path) => importsOf(path).includes('axios')],
  ])('%s', (_rule, folder, reaches) => {
    const outside = [...text].filter(([path, source]) => folderOf(path) !== folder && reaches(source, path))
    expect(outside.map(([path]) => path)).toEqual([])
  })

  test('every folder the checks name exists, so a rename cannot empty a rule', () => {
    const folders = new Set([...text.keys()].map(folderOf))
    for (const folder of ['api', 'app', 'auth', 'composables', 'helpers', 'native', 'pages']) {
      expect(folders, folder).toContain(folder)
    }
  })
})
