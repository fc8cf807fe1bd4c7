// Date-times in the Turkish locale's default numeric form (05.01.2025 09:07:03),
// in the machine's own time zone.
export function formatDateTime(value) {
  const date = new Date(value)
  // A value the engine cannot read is still better shown as received than as "Invalid Date".
  return Number.isNaN(date.getTime()) ? String(value ?? '') : date.toLocaleString('tr-TR')
}
