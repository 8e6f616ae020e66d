// Question banks, their questions and their reading passages.
import { api, upload } from './request.js';

const BASE = '/admin/banks';

const list = (body) => (Array.isArray(body?.data) ? body.data : []);

/**
 * One page of the bank list.
 * query: page, per_page, search, bank_type, is_active, subject_id, owner_id.
 * → { rows, total, stats }
 */
export async function fetchBankPage(query, { signal } = {}) {
  const body = await api.get(`${BASE}/paginated`, { query, signal, fallback: 'Data bank soal gagal dimuat.' });
  const d = body?.data || {};
  return { rows: Array.isArray(d.banks) ? d.banks : [], total: Number(d.total) || 0, stats: d.stats || {} };
}

/** A bank with its subject, passages, questions (with options and passage) and collaborators. */
export async function fetchBank(id) {
  return (await api.get(`${BASE}/${id}`, { fallback: 'Bank soal gagal dimuat.' })).data || null;
}

export async function createBank(body) {
  return (await api.post(BASE, body, { fallback: 'Bank soal gagal dibuat.' })).data;
}
export const updateBank = (id, body) => api.put(`${BASE}/${id}`, body, { fallback: 'Bank soal gagal diperbarui.' });
export const deleteBank = (id) => api.delete(`${BASE}/${id}`, { fallback: 'Bank soal gagal dihapus.' });
export const toggleBank = (id, isActive) => api.post(`${BASE}/${id}/toggle-active`, { is_active: isActive }, { fallback: 'Status bank soal gagal diubah.' });

/** → { deleted_count, skipped_count, skipped_codes } */
export async function bulkDeleteBanks(ids) {
  const body = await api.post(`${BASE}/bulk-delete`, { bank_ids: ids }, { fallback: 'Bank soal gagal dihapus.' });
  const d = body?.data || {};
  return {
    deleted: Number(d.deleted_count) || 0,
    skipped: Number(d.skipped_count) || 0,
    skippedCodes: Array.isArray(d.skipped_codes) ? d.skipped_codes : [],
  };
}

export const bulkToggleBanks = (ids, isActive) =>
  api.post(`${BASE}/bulk-toggle-status`, { bank_ids: ids, is_active: isActive }, { fallback: 'Status bank soal gagal diubah.' });

// Questions

export async function fetchQuestions(bankId) {
  return list(await api.get(`${BASE}/${bankId}/questions`, { fallback: 'Daftar soal gagal dimuat.' }));
}
export async function createQuestion(bankId, dto) {
  return (await api.post(`${BASE}/${bankId}/questions`, dto, { fallback: 'Soal gagal disimpan.' })).data;
}
export const updateQuestion = (id, dto) => api.put(`${BASE}/questions/${id}`, dto, { fallback: 'Soal gagal disimpan.' });

// Reading passages

export async function fetchPassages(bankId) {
  return list(await api.get(`${BASE}/${bankId}/passages`, { fallback: 'Daftar bacaan gagal dimuat.' }));
}
export async function createPassage(bankId, record) {
  return (await api.post(`${BASE}/${bankId}/passages`, record, { fallback: 'Bacaan gagal disimpan.' })).data;
}
export const updatePassage = (id, record) => api.put(`${BASE}/passages/${id}`, record, { fallback: 'Bacaan gagal disimpan.' });
/** The passage's questions stay in the bank without it ("detach"). */
export const deletePassage = (id) => api.delete(`${BASE}/passages/${id}`, { query: { mode: 'detach' }, fallback: 'Bacaan gagal dihapus.' });

// Copies, emptying, questions in bulk, media, the rule audit

/** The new bank (a copy of its questions, passages and media). */
export async function duplicateBank(id) {
  return (await api.post(`${BASE}/${id}/duplicate`, {}, { fallback: 'Bank soal gagal diduplikasi.' })).data || null;
}
/** Removes every question of the bank; the bank itself stays. */
export const emptyBank = (id) => api.delete(`${BASE}/${id}/questions`, { fallback: 'Soal di bank gagal dikosongkan.' });

export const deleteQuestion = (id) => api.delete(`${BASE}/questions/${id}`, { fallback: 'Soal gagal dihapus.' });
export async function duplicateQuestion(id) {
  return (await api.post(`${BASE}/questions/${id}/duplicate`, {}, { fallback: 'Soal gagal diduplikasi.' })).data || null;
}
/** → the number removed */
export async function bulkDeleteQuestions(bankId, ids) {
  const body = await api.post(`${BASE}/${bankId}/questions/bulk-delete`, { question_ids: ids }, { fallback: 'Soal gagal dihapus.' });
  return Number(body?.data?.deleted_count) || 0;
}
/** → the number copied */
export async function bulkCopyQuestions(bankId, targetBankId, ids) {
  const body = await api.post(
    `${BASE}/${bankId}/questions/bulk-copy`,
    { target_bank_id: Number(targetBankId), question_ids: ids },
    { fallback: 'Soal gagal disalin.' },
  );
  return Number(body?.data?.copied_count) || 0;
}

/** An image or a video for the rich text → its address ("/uploads/…"). */
export async function uploadQuestionImage(bankId, file, options = {}) {
  const body = await upload(`${BASE}/${bankId}/questions/upload-image`, file, { ...options, field: 'file', fallback: 'File gagal diunggah.' });
  return String(body?.location || '');
}
/** An audio file → its path, without a leading "/" (stored as audio_path). */
export async function uploadQuestionAudio(bankId, file, options = {}) {
  const body = await upload(`${BASE}/${bankId}/questions/upload-audio`, file, { ...options, field: 'audio', fallback: 'File audio gagal diunggah.' });
  return String(body?.location || '');
}

/** → { bank_id, total_questions, total_warnings, total_critical, total_pedagogy, total_ok, health_score, model_used, findings } */
export async function auditBank(id, { enableAi = false } = {}) {
  return (await api.post(`${BASE}/${id}/audit`, { enable_ai: enableAi }, { fallback: 'Audit bank soal gagal.' })).data || null;
}
export const setQuestionWeight = (id, weight) =>
  api.post(`${BASE}/questions/${id}/set-weight`, { weight: Number(weight) }, { fallback: 'Bobot soal gagal diperbarui.' });

// Mixed banks (their own routes, privilege banks.mix)

export async function createMixBank(body) {
  return (await api.post('/admin/mix-banks', body, { fallback: 'Bank campuran gagal dibuat.' })).data || null;
}
export const updateMixBank = (id, body) => api.put(`/admin/mix-banks/${id}`, body, { fallback: 'Bank campuran gagal diperbarui.' });

/** Every bank the user reaches (no paging). */
export async function fetchAllBanks() {
  return list(await api.get(BASE, { fallback: 'Daftar bank soal gagal dimuat.' }));
}

// Word documents

/** The bank as a Word document in the line grammar (the server names it), and the question template. */
export const bankWordPath = (id) => `${BASE}/${id}/export`;
/**
 * The Word export's file name, as the server gives it: the bank's title with
 * the characters file systems refuse as blanks, at most 100 characters.
 */
export function bankWordName(bank) {
  const cleaned = String(bank?.title ?? '')
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, ' ')
    .replace(/ +/g, ' ')
    .trim();
  const title = [...cleaned].slice(0, 100).join('').trim();
  return /^\.*$/.test(title) ? `Bank Soal ${bank?.id}.docx` : `${title}.docx`;
}
export const WORD_TEMPLATE_PATH = `${BASE}/template`;
export const WORD_TEMPLATE_NAME = 'Template_Soal_ZV-Quvela.docx';

// Bank archives (.zorva) and ZirEZE backups

/** The download of one bank as an archive, and the name the server gives it. */
export const bankArchivePath = (id) => `${BASE}/${id}/export-archive`;
export const bankArchiveName = (id) => `Backup-Bank-${id}.zorva`;
/** Upload endpoints (field "file"): an archive → { bank_id, media_files, skipped_media }; a ZirEZE backup → its summary. */
export const ARCHIVE_IMPORT_PATH = `${BASE}/import-archive`;
export const ZIREZE_IMPORT_PATH = `${BASE}/import-zireze`;
