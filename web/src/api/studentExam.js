// The student's dashboard and exam start.
import { api } from './request.js';

/** type: 'active' | 'upcoming' | 'history' → list of cards (null when empty). */
export async function fetchSchedules(type) {
  const body = await api.get('/student/dashboard/schedules', { query: { type }, fallback: 'Gagal memuat jadwal ujian.' });
  return body.data ?? null;
}

/** → { grades, subjects, summary } */
export async function fetchGrades() {
  const body = await api.get('/student/dashboard/grades', { fallback: 'Gagal memuat rekap nilai.' });
  return body.data ?? {};
}

/** → StudentProfileResponse */
export async function fetchProfile() {
  const body = await api.get('/student/dashboard/profile', { fallback: 'Gagal memuat profil.' });
  return body.data ?? {};
}

/** → the whole reply body (the message tells a start from used-up attempts). */
export function startExam(scheduleId, { device_id, token }) {
  const payload = { device_id };
  if (token) payload.token = token;
  return api.post(`/student/exam/start/${scheduleId}`, payload, { fallback: 'Ujian tidak dapat dimulai.' });
}
