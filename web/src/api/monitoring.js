// Live monitoring: schedules to watch, live counts, participants, the
// live-score board, violations, the exam token and proctor code, proctor
// actions and announcements.
import { api } from './request.js';
import { idempotent } from '../lib/idempotency.js';

const BASE = '/admin/monitoring';

export async function fetchActiveSchedules({ all = false, scheduleId = 0 } = {}) {
  const body = await api.get(`${BASE}/active-schedules`, {
    query: { all: all ? 'true' : undefined, schedule_id: scheduleId || undefined },
    fallback: 'Jadwal gagal dimuat.',
  });
  return Array.isArray(body.data) ? body.data : [];
}

export async function fetchLiveStats(scheduleId) {
  return (await api.get(`${BASE}/live-stats/${scheduleId}`, { fallback: 'Statistik gagal dimuat.' })).data || {};
}

/** { data, groups, rooms, meta } */
export async function fetchParticipants(scheduleId, { search = '', status = 'all', room = 'all', groupId = 0, page = 1, perPage = 20 } = {}, { signal } = {}) {
  const body = await api.get(`${BASE}/participants/${scheduleId}`, {
    query: { search, status, room, group_id: groupId || undefined, page, per_page: perPage },
    fallback: 'Peserta gagal dimuat.',
    signal,
  });
  return body.data || { data: [], groups: [], rooms: [], meta: { total: 0 } };
}

export async function fetchLiveScore(scheduleId) {
  const body = await api.get(`${BASE}/live-score/${scheduleId}`, { fallback: 'Skor langsung gagal dimuat.' });
  return body.data || { data: [], groups: [], rooms: [], meta: { total: 0 } };
}

/** { kpi, data, groups, rooms, meta } */
export async function fetchViolations(scheduleId, { search = '', riskLevel = 'all', room = 'all', groupId = 0, page = 1, perPage = 50 } = {}, { signal } = {}) {
  const body = await api.get(`${BASE}/violations/${scheduleId}`, {
    query: { search, risk_level: riskLevel, room, group_id: groupId || undefined, page, per_page: perPage },
    fallback: 'Laporan pelanggaran gagal dimuat.',
    signal,
  });
  return body.data || { kpi: {}, data: [], groups: [], rooms: [], meta: { total: 0 } };
}

export async function fetchSessionViolations(sessionId) {
  return (await api.get(`${BASE}/session/${sessionId}/violations`, { fallback: 'Log pelanggaran gagal dimuat.' })).data;
}

// ---- token and proctor code ----

export async function fetchToken() {
  return (await api.get(`${BASE}/token`, { fallback: 'Token gagal dimuat.' })).data || {};
}
export async function refreshToken() {
  return (await api.post(`${BASE}/token/refresh`, {}, { fallback: 'Token gagal diperbarui.' })).data || {};
}
export async function refreshLogoutCode() {
  return (await api.post(`${BASE}/logout-code/refresh`, {}, { fallback: 'Kode pengawas gagal diperbarui.' })).data || {};
}

// ---- actions on one session ----
// Each action takes the click's Idempotency-Key last (lib/idempotency.js): a
// repeat of the click with its key acts once. Without one, a new key is sent.

const sessionAction = (action, fallback) => (sessionId, key) => api.post(`${BASE}/session/${sessionId}/${action}`, {}, { fallback, ...idempotent(key) });

export const blockSession = sessionAction('block', 'Siswa gagal diblokir.');
// minutes: what a session whose time is over gets from now (reopen and unblock).
const withMinutes = (body, minutes) => (minutes === undefined || minutes === null ? body : { ...body, additional_minutes: minutes });
export const unblockSession = (sessionId, key, { minutes } = {}) =>
  api.post(`${BASE}/session/${sessionId}/unblock`, withMinutes({}, minutes), { fallback: 'Blokir gagal dibuka.', ...idempotent(key) });
export const resetDevice = sessionAction('reset-device', 'Perangkat gagal di-reset.');
export const forceStop = sessionAction('force-stop', 'Ujian gagal dihentikan.');
export const resetSession = (sessionId, clearAnswers, key, { minutes } = {}) =>
  api.post(`${BASE}/session/${sessionId}/reset`, withMinutes({ clear_answers: Boolean(clearAnswers) }, minutes), {
    fallback: 'Sesi gagal di-reset.',
    ...idempotent(key),
  });
export const extendTime = (sessionId, minutes, key) =>
  api.post(`${BASE}/session/${sessionId}/extend-time`, { additional_minutes: minutes }, { fallback: 'Waktu gagal ditambahkan.', ...idempotent(key) });
export const bulkReset = (sessionIds, clearAnswers, key) =>
  api.post(`${BASE}/bulk-reset`, { session_ids: sessionIds, clear_answers: Boolean(clearAnswers) }, { fallback: 'Sesi gagal di-reset.', ...idempotent(key) });

// ---- actions on a schedule ----

export const resetAll = (scheduleId, clearAnswers, key) =>
  api.post(`${BASE}/schedule/${scheduleId}/reset-all`, { clear_answers: Boolean(clearAnswers) }, { fallback: 'Sesi gagal di-reset.', ...idempotent(key) });
export const stopAll = (scheduleId, key) =>
  api.post(`${BASE}/schedule/${scheduleId}/stop-all`, {}, { fallback: 'Ujian gagal dihentikan.', ...idempotent(key) });
export const extendTimeAll = (scheduleId, minutes, key) =>
  api.post(`${BASE}/schedule/${scheduleId}/extend-time-all`, { additional_minutes: minutes }, { fallback: 'Waktu gagal ditambahkan.', ...idempotent(key) });
export const resetViolations = (scheduleId, key) =>
  api.post(`${BASE}/schedule/${scheduleId}/violations/reset`, {}, { fallback: 'Log pelanggaran gagal dibersihkan.', ...idempotent(key) });

// ---- announcements ----

export async function fetchBroadcasts(scheduleId) {
  const body = await api.get(`${BASE}/schedule/${scheduleId}/broadcast`, { fallback: 'Pengumuman gagal dimuat.' });
  return Array.isArray(body.data) ? body.data : [];
}
export const sendBroadcast = (scheduleId, { level, displayType, title, message, durationSeconds }) =>
  api.post(
    `${BASE}/schedule/${scheduleId}/broadcast`,
    { level, display_type: displayType, title, message, duration_seconds: Number(durationSeconds) || 0 },
    { fallback: 'Pengumuman gagal disiarkan.' },
  );
export const deleteBroadcast = (scheduleId, messageId) =>
  api.delete(`${BASE}/schedule/${scheduleId}/broadcast/${encodeURIComponent(messageId)}`, { fallback: 'Pengumuman gagal ditarik.' });
