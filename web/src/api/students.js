// Student records, their workbook and the photo archive.
import { api, upload } from './request.js';

const BASE = '/admin/master/students';

export const STUDENT_PATHS = Object.freeze({
  template: `${BASE}/template`,
  export: `${BASE}/export`,
  import: `${BASE}/import`,
  photoZip: `${BASE}/photos/zip`,
});

/** → { data: [StudentResponse], total, page, per_page, total_pages } */
export async function fetchStudents(query, { signal } = {}) {
  const body = await api.get(BASE, { query, signal, fallback: 'Data siswa gagal dimuat.' });
  const d = body?.data || {};
  return {
    data: Array.isArray(d.data) ? d.data : [],
    total: Number(d.total) || 0,
    page: Number(d.page) || 1,
    perPage: Number(d.per_page) || 20,
    totalPages: Number(d.total_pages) || 0,
  };
}

export async function fetchStudent(id) {
  return (await api.get(`${BASE}/${id}`, { fallback: 'Data siswa gagal dimuat.' })).data;
}

/**
 * Create or update. Without a photo the record goes as JSON; with one, as a
 * multipart form whose file part is "photo" (photo_path is then not sent).
 */
export function saveStudent(id, fields, photo, { onProgress } = {}) {
  const path = id ? `${BASE}/${id}` : BASE;
  const method = id ? 'PUT' : 'POST';
  const fallback = id ? 'Data siswa gagal diperbarui.' : 'Siswa gagal ditambahkan.';
  if (photo) {
    const { photo_path: _dropped, ...rest } = fields;
    return upload(path, photo, { field: 'photo', fields: rest, method, onProgress, fallback });
  }
  return method === 'PUT' ? api.put(path, fields, { fallback }) : api.post(path, fields, { fallback });
}

export const deleteStudent = (id) => api.delete(`${BASE}/${id}`, { fallback: 'Siswa gagal dihapus.' });
export const bulkDeleteStudents = (ids) => api.post(`${BASE}/bulk-delete`, { ids }, { fallback: 'Data siswa gagal dihapus.' });
