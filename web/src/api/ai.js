// The AI layer: each user's AI settings, the model catalogue, the knowledge
// base of the assistant, streamed question generation, variants and the
// question editor's options and explanations.
import { api, stream } from './request.js';

const BASE = '/admin/ai';
const list = (body) => (Array.isArray(body?.data) ? body.data : []);

// The server's sentences for a model that answered prose instead of the JSON
// asked for (a report, a remedial draft, an essay grade).
const UNREADABLE = ['gagal membaca output JSON laporan AI', 'gagal memproses JSON soal remedial', 'failed to parse AI JSON response'];
export const UNREADABLE_ANSWER = 'Jawaban model AI tidak dapat dibaca karena tidak sesuai format yang diminta. Silakan coba lagi.';

/** A failure text as the screen shows it: an unreadable model answer in Indonesian. */
export function modelFailureText(message) {
  const m = String(message ?? '').trim();
  return UNREADABLE.some((s) => m.startsWith(s)) ? UNREADABLE_ANSWER : m;
}

/** The call's result; its failure with the text the screen shows. */
export async function readableFailure(call) {
  try {
    return await call;
  } catch (e) {
    if (e && typeof e.message === 'string') e.message = modelFailureText(e.message);
    throw e;
  }
}

/** → { active_setting, api_keys (masked), models, share_to_teachers, allow_teacher_custom_keys } */
export async function fetchAiSettings() {
  return (await api.get(`${BASE}/settings`, { fallback: 'Pengaturan AI gagal dimuat.' })).data || {};
}
/** body: { active_model_ids, api_keys: {provider: key}, share_to_teachers?, allow_teacher_custom_keys? } */
export const saveAiSettings = (body) => api.post(`${BASE}/settings`, body, { fallback: 'Pengaturan AI gagal disimpan.' });

export async function fetchAiModels() {
  return list(await api.get(`${BASE}/models/`, { fallback: 'Daftar model AI gagal dimuat.' }));
}
export async function createAiModel(body) {
  return (await api.post(`${BASE}/models/`, body, { fallback: 'Model AI gagal disimpan.' })).data;
}
export const updateAiModel = (id, body) => api.put(`${BASE}/models/${id}`, body, { fallback: 'Model AI gagal disimpan.' });
export const deleteAiModel = (id) => api.delete(`${BASE}/models/${id}`, { fallback: 'Model AI gagal dihapus.' });
export const bulkDeleteAiModels = (ids) => api.post(`${BASE}/models/bulk-delete`, { ids }, { fallback: 'Model AI gagal dihapus.' });

/** → { articles, total } */
export async function fetchArticles({ page = 1, perPage = 20, category = '' } = {}) {
  const body = await api.get(`${BASE}/knowledge`, { query: { page, per_page: perPage, category }, fallback: 'Basis pengetahuan gagal dimuat.' });
  const d = body?.data || {};
  return { articles: Array.isArray(d.articles) ? d.articles : [], total: Number(d.total) || 0 };
}
export async function createArticle(body) {
  return (await api.post(`${BASE}/knowledge`, body, { fallback: 'Artikel gagal disimpan.' })).data;
}
export const updateArticle = (id, body) => api.put(`${BASE}/knowledge/${id}`, body, { fallback: 'Artikel gagal disimpan.' });
export const deleteArticle = (id) => api.delete(`${BASE}/knowledge/${id}`, { fallback: 'Artikel gagal dihapus.' });

/**
 * Streams a generated question package. handlers: onChunk(text), onInfo(model),
 * onReset(), onError(message). Stops when `signal` aborts.
 */
export function streamGeneration(body, handlers, { signal } = {}) {
  return stream(`${BASE}/generate`, body, handlers, { signal, fallback: 'Generator soal AI gagal dijalankan.' });
}

/** → a list of variant items (content, type, weight, options, ...) */
export async function generateVariants(questionId, { count = 2, instruction = '' } = {}) {
  return list(
    await api.post(
      `${BASE}/questions/${questionId}/variants`,
      { variant_count: Number(count) || 0, custom_instruction: instruction },
      { fallback: 'Varian soal gagal dibuat.' },
    ),
  );
}

/** → what the model wrote: normally a list of { text, is_correct | pair | score } */
export async function generateOptions(content, type) {
  return (await api.post('/admin/banks/questions/generate-options', { content, type }, { fallback: 'Opsi jawaban gagal dibuat.' })).data;
}
/** → the explanation (HTML) */
export async function generateExplanation({ question, options = '', correctAnswer = '' }) {
  const body = await api.post(
    '/admin/banks/questions/generate-explanation',
    { question, options, correct_answer: correctAnswer },
    { fallback: 'Pembahasan gagal dibuat.' },
  );
  return String(body?.data ?? '');
}
/** The explanation is written by the school's model and stored on the question → its text. */
export async function quickExplanation(questionId) {
  const body = await api.post(`/admin/banks/questions/${questionId}/quick-explanation`, {}, { fallback: 'Pembahasan gagal dibuat.' });
  return String(body?.data?.explanation ?? '');
}

// Results of a schedule: the diagnostic report, the remedial package and exam.

/** → the DiagnosticReport; force asks the model again instead of the cached report. */
export async function fetchDiagnostic(scheduleId, { force = false } = {}) {
  const body = await readableFailure(
    api.get(`${BASE}/schedules/${scheduleId}/diagnostic`, {
      query: force ? { force: 'true' } : undefined,
      fallback: 'Laporan diagnostik gagal dibuat.',
    }),
  );
  return body?.data || null;
}
/** → a list of remedial items (content, type, weight, options, ...) */
export async function generateRemedialPackage(scheduleId, count) {
  return list(
    await readableFailure(
      api.post(`${BASE}/schedules/${scheduleId}/remedial-package`, { question_count: Number(count) || 0 }, { fallback: 'Paket soal remedial gagal dibuat.' }),
    ),
  );
}
/** body: { start_datetime, end_datetime, passing_grade?, questions } → the new schedule */
export async function createRemedialExam(scheduleId, body) {
  return (await api.post(`${BASE}/schedules/${scheduleId}/create-remedial-exam`, body, { fallback: 'Ujian remedial gagal dibuat.' })).data;
}
