// The service's calendar. Every function resolves with the client's answer
// ({ data, … }) and rejects as the client does.
import { apiClient } from './client.js'

export function fetchTodaysEvents() {
  return apiClient.get('/calendar/today')
}

// `event`: { title, start, end }, plus `note_id` for an event taken from a note.
export function addCalendarEvent(event) {
  return apiClient.post('/calendar/events', event)
}
