// The service's notes (transcripts). Every function resolves with the
// client's answer ({ data, … }) and rejects as the client does.
import { apiClient } from './client.js'

const transcriptPath = (id) => `/transcripts/${encodeURIComponent(id)}`

// `search` undefined asks for every note.
export function listTranscripts({ search, page }) {
  return apiClient.get('/transcripts', { params: { q: search, page } })
}

export function fetchTranscript(id) {
  return apiClient.get(transcriptPath(id))
}

// A note sent with an idempotency key is made at most once however often it
// is posted; without one, every post makes a note.
export function createTranscript(text, { idempotencyKey } = {}) {
  const body = { raw_text: text, source: 'web' }
  if (idempotencyKey === undefined) return apiClient.post('/transcripts', body)
  return apiClient.post('/transcripts', body, { headers: { 'Idempotency-Key': idempotencyKey } })
}

export function confirmTranscriptCategory(id, categoryName) {
  return apiClient.post(`${transcriptPath(id)}/confirm-category`, { category_name: categoryName })
}

export function deleteTranscript(id) {
  return apiClient.delete(transcriptPath(id))
}
