// The shell embeds every file of dist/ in its asset table, so the output is
// kept to a fixed shape: the index page, two static images, one script bundle,
// one stylesheet and one lazily loaded script per page.
import { readFileSync } from 'node:fs'
import { relative, resolve } from 'node:path'
import { pages } from '../app/navigation.js'

// One chunk per entry of the route table, named after its module.
const pageNames = pages.map(({ page }) => page)

// Served at fixed, unhashed paths: the index page names /favicon.svg and the
// header draws /images/logo-header.png.
const staticFiles = ['favicon.svg', 'images/logo-header.png']

const pageFile = new RegExp(`^pages/(${pageNames.join('|')})\\.vue(\\?.*)?$`)

function pageOf(root, id) {
  const match = pageFile.exec(relative(root, id.split('\0').pop()).replaceAll('\\', '/'))
  return match ? match[1] : null
}

// Everything a single page imports alone travels in that page's chunk;
// everything else (frame, API client, libraries, helpers shared by pages)
// goes into the one script bundle with the entry.
export function chunkOf(root) {
  return (id, { getModuleInfo }) => {
    const page = pageOf(root, id)
    if (page) return page
    const importers = getModuleInfo(id)?.importers ?? []
    const owners = new Set(importers.map((importer) => pageOf(root, importer)))
    if (owners.size === 1 && !owners.has(null)) return [...owners][0]
    return 'index'
  }
}

export function staticFilesPlugin(root) {
  return {
    name: 'kelvora-static-files',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '').split('?')[0].replace(/^\//, '')
        if (!staticFiles.includes(path)) return next()
        res.setHeader('Content-Type', path.endsWith('.svg') ? 'image/svg+xml' : 'image/png')
        res.end(readFileSync(resolve(root, path)))
      })
    },
    generateBundle() {
      for (const fileName of staticFiles) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(resolve(root, fileName)) })
      }
    },
  }
}

// Fails the build when the output strays from the shape the asset table expects.
export function outputShapePlugin() {
  return {
    name: 'kelvora-output-shape',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const names = Object.keys(bundle).filter((name) => !name.endsWith('.map'))
        const expected = [
          'index.html',
          ...staticFiles,
          /^assets\/index-[\w-]+\.js$/,
          /^assets\/index-[\w-]+\.css$/,
          ...pageNames.map((page) => new RegExp(`^assets/${page}-[\\w-]+\\.js$`)),
        ]
        const unmatched = expected.filter(
          (want) => !names.some((name) => (typeof want === 'string' ? name === want : want.test(name))),
        )
        if (unmatched.length > 0 || names.length !== expected.length) {
          this.error(
            `dist must hold exactly ${expected.length} files (index page, ` +
              `${staticFiles.join(', ')}, one script bundle, one stylesheet, one chunk per page); ` +
              `got: ${names.sort().join(', ')}`,
          )
        }
      },
    },
  }
}
