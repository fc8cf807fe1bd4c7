// Run with `gjs -m`: prints, as JSON, the accessibility tree that the platform
// (AT-SPI) exposes for the application whose name contains ARGV[0], one entry
// per object with its role, name, depth, the ARIA role the page gave it
// (`xml-roles`), its live-region politeness and its language, as a screen
// reader reads it.
import Atspi from 'gi://Atspi?version=2.0'
import System from 'system'

const limit = 5000

function walk(node, depth, out) {
  if (!node || out.length > limit) return
  let entry, count
  try {
    const attributes = node.get_attributes() ?? {}
    entry = {
      role: node.get_role_name(),
      name: node.get_name() ?? '',
      depth,
      xmlRoles: attributes['xml-roles'] ?? '',
      live: attributes['live'] ?? '',
      locale: node.get_object_locale() ?? '',
    }
    count = node.get_child_count()
  } catch {
    return // an object that went away while it was read
  }
  out.push(entry)
  for (let i = 0; i < count; i++) {
    let child = null
    try {
      child = node.get_child_at_index(i)
    } catch {
      continue
    }
    walk(child, depth + 1, out)
  }
}

const wanted = (ARGV[0] ?? '').toLowerCase()
const desktop = Atspi.get_desktop(0)
const apps = []
const tree = []
for (let i = 0; i < desktop.get_child_count(); i++) {
  const app = desktop.get_child_at_index(i)
  const name = app?.get_name() ?? ''
  apps.push(name)
  if (wanted !== '' && name.toLowerCase().includes(wanted)) walk(app, 0, tree)
}
print(JSON.stringify({ apps, tree }))
System.exit(0)
