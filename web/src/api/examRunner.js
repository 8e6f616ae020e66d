// The student's exam routes: the runner payload, answer sync, the status check,
// violations, the finish, the result and the explanation.

import { api } from './request.js';

const base = (sessionId) => `/student/exam/${encodeURIComponent(sessionId)}`;

/** The runner payload: session, schedule, questions, participant. */
export async function initExam(sessionId) {
  const body = await api.get(`${base(sessionId)}/init`, { fallback: 'Ujian tidak dapat dimuat.' });
  return body.data;
}

// `broadcast`: the id of the announcement the runner holds; while it runs the
// reply names it by its id alone (its text came once).
const held = (broadcast) => (broadcast ? `?broadcast=${encodeURIComponent(broadcast)}` : '');

/** Sends answer items; resolves with { broadcast, remaining_seconds, status, server_time }. */
export async function syncAnswers(sessionId, items, { signal, broadcast } = {}) {
  const body = await api.post(`${base(sessionId)}/sync${held(broadcast)}`, { answers: items }, { signal });
  return body.data || {};
}

/** The status check between syncs; resolves like a sync, storing nothing. */
export async function checkStatus(sessionId, { signal, broadcast } = {}) {
  const body = await api.get(`${base(sessionId)}/status${held(broadcast)}`, { signal });
  return body.data || {};
}

/** Reports a violation; resolves with { is_blocked, violation_count, limit }. */
export async function reportViolation(sessionId, type) {
  const body = await api.post(`${base(sessionId)}/violation`, { type });
  return body.data || {};
}

/** Finishes the exam, carrying the whole local copy of the answers. */
export async function finishExam(sessionId, { answers = [], isTimeout = false, logoutCode = '' } = {}) {
  await api.post(
    `${base(sessionId)}/finish`,
    { _finish: 1, is_timeout: isTimeout, logout_code: logoutCode, answers },
    { fallback: 'Ujian belum dapat diselesaikan. Coba lagi.' },
  );
}

export async function fetchResult(sessionId) {
  const body = await api.get(`${base(sessionId)}/result`, { fallback: 'Hasil ujian tidak ditemukan' });
  return body.data;
}

export async function fetchExplanation(sessionId) {
  const body = await api.get(`${base(sessionId)}/explanation`, { fallback: 'Pembahasan tidak ditemukan' });
  return body.data;
}
