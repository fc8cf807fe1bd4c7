// The service's daily brief. Resolves with the client's answer ({ data, … })
// and rejects as the client does.
import { apiClient } from './client.js'

export function fetchTodaysBrief() {
  return apiClient.get('/brief/today')
}
