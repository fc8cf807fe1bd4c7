import { beforeEach, expect, test, vi } from 'vitest'
import { fetchTodaysBrief } from './brief.js'
import { addCalendarEvent, fetchTodaysEvents } from './calendar.js'
import { apiClient } from './client.js'
import { exchangeSignInTicket } from './signInTickets.js'
import { listTasks, setTaskStatus } from './tasks.js'
import {
  confirmTranscriptCategory,
  createTranscript,
  deleteTranscript,
  fetchTranscript,
  listTranscripts,
} from './transcripts.js'
import { deleteAccount, fetchCurrentUser, saveBriefSettings } from './users.js'

vi.mock('./client.js', async () => ({ apiClient: (await import('../test-support/fakeApi.js')).mockApiClient() }))

beforeEach(() => {
  vi.clearAllMocks()
  for (const method of ['get', 'post', 'patch', 'delete']) apiClient[method].mockResolvedValue({ data: method })
})

// Ids are the service's and may hold any character: each one stays a single
// path segment.
const id = 'a/b?c'
const event = { title: 'Toplantı', start: '2025-01-10T09:00', end: '2025-01-10T10:00', note_id: 3 }

test.each([
  [
    'listTranscripts',
    () => listTranscripts({ search: 'iş', page: 2 }),
    'get',
    ['/transcripts', { params: { q: 'iş', page: 2 } }],
  ],
  ['fetchTranscript', () => fetchTranscript(id), 'get', ['/transcripts/a%2Fb%3Fc']],
  [
    'createTranscript',
    () => createTranscript('Süt al.'),
    'post',
    ['/transcripts', { raw_text: 'Süt al.', source: 'web' }],
  ],
  [
    'createTranscript with a key',
    () => createTranscript('Süt al.', { idempotencyKey: 'k1' }),
    'post',
    ['/transcripts', { raw_text: 'Süt al.', source: 'web' }, { headers: { 'Idempotency-Key': 'k1' } }],
  ],
  [
    'confirmTranscriptCategory',
    () => confirmTranscriptCategory(id, 'İş'),
    'post',
    ['/transcripts/a%2Fb%3Fc/confirm-category', { category_name: 'İş' }],
  ],
  ['deleteTranscript', () => deleteTranscript(id), 'delete', ['/transcripts/a%2Fb%3Fc']],
  ['listTasks', () => listTasks({ status: 'pending' }), 'get', ['/tasks', { params: { status: 'pending' } }]],
  ['setTaskStatus', () => setTaskStatus(id, 'completed'), 'patch', ['/tasks/a%2Fb%3Fc', { status: 'completed' }]],
  ['fetchTodaysEvents', () => fetchTodaysEvents(), 'get', ['/calendar/today']],
  ['addCalendarEvent', () => addCalendarEvent(event), 'post', ['/calendar/events', event]],
  ['fetchTodaysBrief', () => fetchTodaysBrief(), 'get', ['/brief/today']],
  ['fetchCurrentUser', () => fetchCurrentUser(), 'get', ['/users/me', { _token: undefined }]],
  ['fetchCurrentUser with a token', () => fetchCurrentUser({ token: 't1' }), 'get', ['/users/me', { _token: 't1' }]],
  [
    'saveBriefSettings',
    () => saveBriefSettings({ morning_brief_time: '07:00' }),
    'patch',
    ['/users/me/brief-settings', { morning_brief_time: '07:00' }],
  ],
  ['deleteAccount', () => deleteAccount(), 'delete', ['/users/me']],
  [
    'exchangeSignInTicket',
    () => exchangeSignInTicket('apple', 'x1'),
    'post',
    ['/auth/apple/exchange', { ticket: 'x1' }],
  ],
])('%s sends its one request and resolves with the answer', async (_name, call, method, args) => {
  await expect(call()).resolves.toEqual({ data: method })
  expect(apiClient[method].mock.calls).toEqual([args])
  for (const other of ['get', 'post', 'patch', 'delete']) {
    if (other !== method) expect(apiClient[other]).not.toHaveBeenCalled()
  }
})
