// The service's tasks. Every function resolves with the client's answer
// ({ data, … }) and rejects as the client does.
import { apiClient } from './client.js'

// `status` undefined asks for tasks of every status.
export function listTasks({ status }) {
  return apiClient.get('/tasks', { params: { status } })
}

export function setTaskStatus(id, status) {
  return apiClient.patch(`/tasks/${encodeURIComponent(id)}`, { status })
}
