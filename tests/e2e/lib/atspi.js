// The platform accessibility tree (AT-SPI) of an app in a desktop session
// whose accessibility bridge is on (NO_AT_BRIDGE=0): what a screen reader
// such as Orca is given. Read by atspi-tree.js under gjs.
import { execFile } from 'node:child_process'
import path from 'node:path'
import { promisify } from 'node:util'

const script = path.join(import.meta.dirname, 'atspi-tree.js')

// Resolves with the list of {role, name, depth, xmlRoles, live, locale} of
// the application whose name contains `appName`.
export async function accessibilityTree(session, appName = 'kelvora') {
  const { stdout } = await promisify(execFile)('gjs', ['-m', script, appName], {
    env: session.env,
    timeout: 30_000,
    maxBuffer: 16 * 1024 * 1024,
  })
  const { apps, tree } = JSON.parse(stdout)
  if (tree.length === 0)
    throw new Error(`no application "${appName}" on the accessibility bus; there are: ${apps.join(', ')}`)
  return tree
}
