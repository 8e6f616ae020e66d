// Levels (tingkat), programs (jurusan) and classes (kelas/rombel).
import { api } from './request.js';

const BASE = '/admin/master';

function list(body) {
  return Array.isArray(body?.data) ? body.data : [];
}

/** One set of calls per kind: 'levels', 'programs' or 'groups'. */
function kind(path, noun) {
  return {
    list: async () => list(await api.get(`${BASE}/${path}`, { fallback: `Data ${noun} gagal dimuat.` })),
    create: async (record) => (await api.post(`${BASE}/${path}`, record, { fallback: `Data ${noun} gagal ditambahkan.` })).data,
    update: (id, record) => api.put(`${BASE}/${path}/${id}`, record, { fallback: `Data ${noun} gagal diperbarui.` }),
    remove: (id) => api.delete(`${BASE}/${path}/${id}`, { fallback: `Data ${noun} gagal dihapus.` }),
    bulkRemove: (ids) => api.post(`${BASE}/${path}/bulk-delete`, { ids }, { fallback: `Data ${noun} gagal dihapus.` }),
  };
}

export const levels = kind('levels', 'tingkat');
export const programs = kind('programs', 'jurusan');
export const groups = kind('groups', 'kelas/rombel');
