// The axe-core accessibility audit inside the running pages. axe's script (the
// npm package pinned in this folder's lock file) is run through WebDriver,
// which executes it as the automation, so the pages' own rules do not apply.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// WCAG 2.1 A and AA, and axe's best practices.
const runOptions = {
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
  resultTypes: ['violations'],
}

export function axeAudit(app) {
  const driver = () => app().driver
  const findings = [] // {state, rule, impact, count, targets}
  const states = []

  // The violations on screen now, without keeping them.
  async function run() {
    const loaded = await driver().execute('return typeof window.axe === "object"')
    if (!loaded) await driver().execute(`${axeSource}\n;return typeof window.axe`)
    const result = await driver().executeAsync(
      `const [options, done] = arguments;
       window.axe.run(document, options).then(
         (result) => done({ passed: result.passes.length, violations: result.violations.map((v) => ({
           rule: v.id, impact: v.impact, count: v.nodes.length,
           targets: v.nodes.slice(0, 3).map((n) => n.target.join(' ') + ': ' + (n.failureSummary ?? '').split('\\n').slice(1, 2).join('').trim()),
         })) }),
         (error) => done({ error: String(error) }))`,
      [runOptions],
    )
    if (result.error) throw new Error(`axe failed: ${result.error}`)
    // An audit that checked nothing would pass anything.
    if (!(result.passed > 0)) throw new Error('axe passed no rule: nothing was checked')
    return result.violations
  }

  // Audits the state on screen and keeps its findings under `state`.
  async function audit(state) {
    const violations = await run().catch((error) => {
      error.message += ` (state: ${state})`
      throw error
    })
    states.push(state)
    for (const v of violations) findings.push({ state, ...v })
    return violations
  }

  const serious = () => findings.filter((f) => f.impact === 'serious' || f.impact === 'critical')

  // One line per finding (state, rule, impact, count), and the states without any.
  function table() {
    const rows = [['state', 'rule', 'impact', 'count'], ...findings.map((f) => [f.state, f.rule, f.impact, f.count])]
    const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => String(row[i]).length)))
    const line = (row) => row.map((cell, i) => String(cell).padEnd(widths[i])).join('  ')
    const clean = states.filter((state) => !findings.some((f) => f.state === state))
    return [
      ...rows.map(line),
      `states audited: ${states.length}; without findings: ${clean.join(', ') || 'none'}`,
      ...findings.map((f) => `  ${f.state} ${f.rule}: ${f.targets.join(' ; ')}`),
    ].join('\n')
  }

  return { run, audit, findings, serious, table, states }
}
