// Figures over several runs, as the driven benchmarks print them.

// Min, median and max of `values`.
export function spread(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const at = (f) => sorted[Math.floor(f * (sorted.length - 1))]
  return { min: at(0), median: at(0.5), max: at(1) }
}

export const fmt = (v, width = 8) => v.toFixed(1).padStart(width)
