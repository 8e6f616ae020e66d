// Question banks, their questions and their reading passages.
import { api } from './request.js';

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
