// The student's exam routes: the runner payload, answer sync, the status check,
// violations, the finish, the result and the explanation.

import { api } from './request.js';
import { deviceId } from '../lib/deviceId.js';

const base = (sessionId) => `/student/exam/${encodeURIComponent(sessionId)}`;

// The exam routes answer only the device the session is bound to: every
// request of this file names this browser's device, violation reports
// included (one that names none is another device, refused as such).
const device = () => ({ 'X-Device-Id': deviceId() });

/** The runner payload: session, schedule, questions, participant, server_instance. */
export async function initExam(sessionId) {
  const body = await api.get(`${base(sessionId)}/init`, { headers: device(), fallback: 'Ujian tidak dapat dimuat.' });
  return body.data;
}

// `broadcast`: the id of the announcement the runner holds; while it runs the
// reply names it by its id alone (its text came once).
const held = (broadcast) => (broadcast ? `?broadcast=${encodeURIComponent(broadcast)}` : '');

/**
 * Sends answer items; resolves with { broadcast, remaining_seconds, status, server_time, server_instance,
 * late_copy?, not_taken?, restored_epoch? }.
 */
export async function syncAnswers(sessionId, items, { signal, broadcast } = {}) {
  return (await sendAnswers(sessionId, items, { signal, broadcast })).data;
}

/** Sends answer items; resolves with { data, message }: the server's own sentence says what became of them. */
export async function sendAnswers(sessionId, items, { signal, broadcast } = {}) {
  const body = await api.post(`${base(sessionId)}/sync${held(broadcast)}`, { answers: items }, { headers: device(), signal });
  return { data: body.data || {}, message: body.message || '' };
}

/** The status check between syncs; resolves like a sync, storing nothing. */
export async function checkStatus(sessionId, { signal, broadcast } = {}) {
  const body = await api.get(`${base(sessionId)}/status${held(broadcast)}`, { headers: device(), signal });
  return body.data || {};
}

/** Reports a violation; resolves with { is_blocked, violation_count, limit }. */
export async function reportViolation(sessionId, type) {
  const body = await api.post(`${base(sessionId)}/violation`, { type }, { headers: device() });
  return body.data || {};
}

/** Finishes the exam, carrying the whole local copy of the answers; resolves with { data, message }. */
export async function finishExam(sessionId, { answers = [], isTimeout = false, logoutCode = '' } = {}) {
  const body = await api.post(
    `${base(sessionId)}/finish`,
    { _finish: 1, is_timeout: isTimeout, logout_code: logoutCode, answers },
    { headers: device(), fallback: 'Ujian belum dapat diselesaikan. Coba lagi.' },
  );
  return { data: body?.data || {}, message: body?.message || '' };
}

export async function fetchResult(sessionId) {
  const body = await api.get(`${base(sessionId)}/result`, { headers: device(), fallback: 'Hasil ujian tidak ditemukan' });
  return body.data;
}

export async function fetchExplanation(sessionId) {
  const body = await api.get(`${base(sessionId)}/explanation`, { headers: device(), fallback: 'Pembahasan tidak ditemukan' });
  return body.data;
}
