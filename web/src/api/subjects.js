// Subjects (mata pelajaran) and their workbook.
import { api, download } from './request.js';

const BASE = '/admin/master/subjects';

export async function fetchSubjects() {
  const body = await api.get(BASE, { fallback: 'Data mata pelajaran gagal dimuat.' });
  return Array.isArray(body?.data) ? body.data : [];
}

export async function createSubject(record) {
  return (await api.post(BASE, record, { fallback: 'Mata pelajaran gagal ditambahkan.' })).data;
}

export const updateSubject = (id, record) => api.put(`${BASE}/${id}`, record, { fallback: 'Mata pelajaran gagal diperbarui.' });
export const deleteSubject = (id) => api.delete(`${BASE}/${id}`, { fallback: 'Mata pelajaran gagal dihapus.' });
export const bulkDeleteSubjects = (ids) => api.post(`${BASE}/bulk-delete`, { ids }, { fallback: 'Mata pelajaran gagal dihapus.' });

export const SUBJECT_PATHS = Object.freeze({
  template: `${BASE}/template`,
  export: `${BASE}/export`,
  import: `${BASE}/import`,
});

export const downloadSubjectTemplate = () => download(SUBJECT_PATHS.template, { filename: 'Template_Mapel.xlsx' });
