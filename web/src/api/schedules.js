// Exam schedules: list with statistics, form choices, one schedule, create,
// update, switching, archive, delete, duplicate, questions, voiding and
// rescoring.
import { api } from './request.js';
import { idempotent } from '../lib/idempotency.js';

const BASE = '/admin/schedules';

/** One page: { schedules, total, stats, page, per_page }. */
export async function fetchSchedules({ search = '', eventId = 0, archived = false, page = 1, perPage = 15 } = {}, { signal } = {}) {
  const body = await api.get(BASE, {
    query: { search, event_id: eventId || undefined, is_archived: archived ? 'true' : undefined, page, per_page: perPage },
    fallback: 'Jadwal gagal dimuat.',
    signal,
  });
  return body.data || { schedules: [], total: 0, stats: {} };
}

export async function fetchFormData() {
  return (await api.get(`${BASE}/form-data`, { fallback: 'Pilihan formulir gagal dimuat.' })).data;
}

export async function fetchSchedule(id) {
  return (await api.get(`${BASE}/${id}`, { fallback: 'Jadwal tidak ditemukan.' })).data;
}

export async function createSchedule(body) {
  return (await api.post(BASE, body, { fallback: 'Jadwal gagal dibuat.' })).data;
}

export const updateSchedule = (id, body) => api.put(`${BASE}/${id}`, body, { fallback: 'Jadwal gagal diperbarui.' });

export const toggleSchedule = (id, isActive) => api.post(`${BASE}/${id}/toggle-active`, { is_active: isActive }, { fallback: 'Status jadwal gagal diubah.' });

export const archiveSchedule = (id) => api.post(`${BASE}/${id}/archive`, {}, { fallback: 'Jadwal gagal diarsipkan.' });
export const restoreSchedule = (id) => api.post(`${BASE}/${id}/restore`, {}, { fallback: 'Jadwal gagal dipulihkan.' });

export const deleteSchedule = (id, force = false) =>
  api.delete(`${BASE}/${id}`, { query: { force: force ? 'true' : undefined }, fallback: 'Jadwal gagal dihapus.' });

export async function duplicateSchedule(id) {
  return (await api.post(`${BASE}/${id}/duplicate`, {}, { fallback: 'Jadwal gagal diduplikasi.' })).data;
}

export const bulkArchive = (ids) => api.post(`${BASE}/bulk-archive`, { schedule_ids: ids }, { fallback: 'Jadwal gagal diarsipkan.' });
export const bulkRestore = (ids) => api.post(`${BASE}/bulk-restore`, { schedule_ids: ids }, { fallback: 'Jadwal gagal dipulihkan.' });
export const bulkDelete = (ids, force = false) =>
  api.post(`${BASE}/bulk-delete`, { schedule_ids: ids }, { query: { force: force ? 'true' : undefined }, fallback: 'Jadwal gagal dihapus.' });

/** key: the click's Idempotency-Key (lib/idempotency.js); a repeat with it scores once. */
export async function recalculateScores(id, key) {
  return api.post(`${BASE}/${id}/recalculate-scores`, {}, { fallback: 'Nilai gagal dihitung ulang.', ...idempotent(key) });
}

export async function fetchScheduleQuestions(id) {
  const body = await api.get(`${BASE}/${id}/questions`, { fallback: 'Butir soal gagal dimuat.' });
  return Array.isArray(body.data) ? body.data : [];
}

export const voidQuestion = (id, { questionId, policy, reason }) =>
  api.post(`${BASE}/${id}/void-question`, { question_id: questionId, policy, reason }, { fallback: 'Soal gagal dianulir.' });

export const unvoidQuestion = (id, questionId) => api.delete(`${BASE}/${id}/void-question/${questionId}`, { fallback: 'Anulir soal gagal dibatalkan.' });

/** Students for the single-student target, found by name or code. */
export async function searchStudents(search) {
  const body = await api.get('/admin/master/students', { query: { search, per_page: 20 }, fallback: 'Siswa gagal dicari.' });
  const data = body.data;
  return Array.isArray(data?.data) ? data.data : Array.isArray(data) ? data : [];
}
