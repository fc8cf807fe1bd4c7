// How the pages turn a failed call into the text a user sees.

// The service's own explanation from an error answer, or the page's fixed text
// when there was no answer, no body or no non-empty `message` in it.
export function serviceMessage(error, fallback) {
  const message = error?.response?.data?.message
  return typeof message === 'string' && message !== '' ? message : fallback
}

// A rejected core command carries the core's message as a bare string; keep
// whatever else arrives readable too.
export function failureText(reason) {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
}
