// How the pages turn a failed call into the text a user sees.

export const unreachableText = "Kelvora'ya ulaşılamıyor."

// A request that got no answer at all (no network, the service down, a reply
// cut off), as apiClient reports it; a request cancelled on purpose is none.
export function noAnswer(error) {
  return error?.isAxiosError === true && error.response === undefined && error.code !== 'ERR_CANCELED'
}

// The service's own explanation from an error answer, or the page's fixed text
// when there was no body or no non-empty `message` in it. Without any answer
// the text says first that the service cannot be reached: "failed, try again"
// alone would leave the user guessing why.
export function serviceMessage(error, fallback) {
  const message = error?.response?.data?.message
  if (typeof message === 'string' && message !== '') return message
  return noAnswer(error) ? `${unreachableText} ${fallback}` : fallback
}

// A rejected core command carries the core's message as a bare string; keep
// whatever else arrives readable too.
export function failureText(reason) {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
}
