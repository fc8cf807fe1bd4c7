// The back-off of what tries again by itself while the service cannot be
// reached (the outbox's notes, the load of the signed-in user): 1 s, doubling
// up to a minute.
const kFirstRetryMs = 1000
const kLastRetryMs = 60_000

// The wait before the next try after `failures` failed tries in a row.
export function retryDelayAfter(failures) {
  return Math.min(kFirstRetryMs * 2 ** Math.max(failures - 1, 0), kLastRetryMs)
}
