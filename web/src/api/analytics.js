// Results and analysis: the ranked results of a schedule, the review and the
// rescoring of one exam session, item analysis, essay grading (by hand, with
// AI per answer or as a batch) and remedial schedules.
import { api } from './request.js';
import { modelFailureText, readableFailure } from './ai.js';

const BASE = '/admin/analytics';

function list(data) {
  return Array.isArray(data) ? data : [];
}

/** Every exam session of a schedule, ranked by the server, with the server's sentence of how it ranks. */
export async function fetchResults(scheduleId) {
  const body = await api.get(`${BASE}/results/${scheduleId}`, { fallback: 'Hasil ujian gagal dimuat.' });
  return { rows: list(body.data), rankRule: typeof body.rank_rule === 'string' ? body.rank_rule : '' };
}

/** The per-question review of one exam session. */
export async function fetchSessionReview(sessionId) {
  const data = (await api.get(`${BASE}/results/session/${sessionId}`, { fallback: 'Lembar jawaban gagal dimuat.' })).data || {};
  return { ...data, items: list(data.items) };
}

/** Rescore one exam session; resolves with the new total. */
export async function rescoreSession(sessionId) {
  const body = await api.post(`${BASE}/results/${sessionId}/update`, undefined, { fallback: 'Nilai gagal dihitung ulang.' });
  return Number(body.data?.new_total ?? 0);
}

export async function fetchItemAnalysis(scheduleId) {
  const data = (await api.get(`${BASE}/item-analysis/${scheduleId}`, { fallback: 'Analisis butir soal gagal dimuat.' })).data || {};
  return { metadata: data.metadata || {}, stats: data.stats || {}, items: list(data.items) };
}

/** Schedules that hold essay questions and that the caller may grade. */
export async function fetchGradingSchedules() {
  return list((await api.get(`${BASE}/grading/schedules`, { fallback: 'Jadwal koreksi gagal dimuat.' })).data);
}

/** Essay answers of a schedule: an object from question id to its answers. */
export async function fetchEssayAnswers(scheduleId) {
  const data = (await api.get(`${BASE}/grading/${scheduleId}`, { fallback: 'Jawaban esai gagal dimuat.' })).data;
  return data && typeof data === 'object' && !Array.isArray(data) ? data : {};
}

/** Store a grade by hand. Lists are sent only when given. */
export function saveGrade(sessionId, { questionId, score, feedback, matchedPoints, missedPoints, confidence }) {
  const body = { question_id: Number(questionId), score: Number(score) || 0 };
  if (feedback) body.feedback = feedback;
  if (Array.isArray(matchedPoints)) body.matched_points = matchedPoints;
  if (Array.isArray(missedPoints)) body.missed_points = missedPoints;
  if (confidence) body.confidence = confidence;
  return api.post(`${BASE}/grading/${sessionId}/score`, body, { fallback: 'Nilai gagal disimpan.' });
}

/**
 * AI grading of one answer; resolves with the grading result. A stored AI
 * grade replaces a teacher's grade only with `overwrite`.
 */
export async function gradeWithAI(sessionId, { questionId, question, key, studentAnswer, maxScore, autoSave = false, overwrite = false }) {
  const body = await readableFailure(
    api.post(
      `${BASE}/grading/${sessionId}/ai`,
      {
        question_id: Number(questionId),
        question: question || '',
        key: key || '',
        student_answer: studentAnswer || '',
        max_score: Number(maxScore) || 0,
        auto_save: Boolean(autoSave),
        overwrite: Boolean(overwrite),
      },
      { fallback: 'Koreksi AI gagal.' },
    ),
  );
  return body.data || {};
}

/** AI grading of every essay answer of a schedule, or of one question. */
export async function gradeBatch(scheduleId, questionId = null) {
  const id = Number(questionId) || 0;
  const body = await api.post(`${BASE}/grading/${scheduleId}/ai-batch`, { question_id: id > 0 ? id : null }, { fallback: 'Koreksi massal gagal.' });
  const results = list(body.data).map((r) => (r && r.error ? { ...r, error: modelFailureText(r.error) } : r));
  return { message: body.message || '', results };
}

/** Schedules that can have a remedial exam. */
export async function fetchRemedialCandidates() {
  return list((await api.get('/admin/remedial/eligible', { fallback: 'Gagal mengambil data jadwal remedial' })).data);
}

/**
 * Create a remedial schedule. Start and end are wall times of the server's
 * zone ("2030-01-05T07:30"); an empty passing grade takes the source's.
 */
export async function generateRemedial({ sourceScheduleId, start, end, passingGrade }) {
  const body = { source_schedule_id: Number(sourceScheduleId), start_datetime: start, end_datetime: end };
  if (passingGrade !== '' && passingGrade !== null && passingGrade !== undefined) body.passing_grade = Number(passingGrade);
  const res = await api.post('/admin/remedial/generate', body, { fallback: 'Jadwal remedial gagal dibuat.' });
  return res.message || 'Jadwal remedial berhasil dibuat dan dialokasikan';
}
