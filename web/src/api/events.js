// Exam events, their time slots, rooms and the room workbook, seat allocation
// and the print data of cards and lists.
import { api } from './request.js';

const BASE = '/admin/master';

function list(body) {
  return Array.isArray(body?.data) ? body.data : [];
}

export const events = {
  list: async () => list(await api.get(`${BASE}/events`, { fallback: 'Data acara ujian gagal dimuat.' })),
  create: async (record) => (await api.post(`${BASE}/events`, record, { fallback: 'Acara ujian gagal ditambahkan.' })).data,
  /** Writes only the columns named in `columns`. */
  update: (id, columns) => api.put(`${BASE}/events/${id}`, columns, { fallback: 'Acara ujian gagal diperbarui.' }),
  remove: (id) => api.delete(`${BASE}/events/${id}`, { fallback: 'Acara ujian gagal dihapus.' }),
  setActive: (id, active) => api.put(`${BASE}/events/${id}/toggle-status`, { is_active: active }, { fallback: 'Status acara gagal diubah.' }),
};

export const slots = {
  list: async (eventId) => list(await api.get(`${BASE}/events/${eventId}/sessions`, { fallback: 'Data sesi gagal dimuat.' })),
  create: async (record) => (await api.post(`${BASE}/sessions`, record, { fallback: 'Sesi gagal ditambahkan.' })).data,
  update: (id, columns) => api.put(`${BASE}/sessions/${id}`, columns, { fallback: 'Sesi gagal diperbarui.' }),
  remove: (id) => api.delete(`${BASE}/sessions/${id}`, { fallback: 'Sesi gagal dihapus.' }),
  bulkRemove: (ids) => api.post(`${BASE}/sessions/bulk-delete`, { ids }, { fallback: 'Sesi gagal dihapus.' }),
};

export const rooms = {
  /** Every room of every event (the server has no filter). */
  list: async () => list(await api.get(`${BASE}/rooms`, { fallback: 'Data ruangan gagal dimuat.' })),
  create: async (record) => (await api.post(`${BASE}/rooms`, record, { fallback: 'Ruangan gagal ditambahkan.' })).data,
  bulkCreate: (records) => api.post(`${BASE}/rooms/bulk`, { rooms: records }, { fallback: 'Ruangan gagal ditambahkan.' }),
  update: (id, columns) => api.put(`${BASE}/rooms/${id}`, columns, { fallback: 'Ruangan gagal diperbarui.' }),
  remove: (id) => api.delete(`${BASE}/rooms/${id}`, { fallback: 'Ruangan gagal dihapus.' }),
  bulkRemove: (ids) => api.post(`${BASE}/rooms/bulk-delete`, { ids }, { fallback: 'Ruangan gagal dihapus.' }),
};

export const ROOM_PATHS = Object.freeze({
  export: `${BASE}/rooms/export`,
  import: `${BASE}/rooms/import`,
});

export const allocation = {
  /** → { message, count, warnings? } (warnings: rooms seated past their capacity, lanes left short) */
  generate: (body) => api.post(`${BASE}/room-allocation/generate`, body, { fallback: 'Alokasi gagal dibuat.' }),
  reset: (eventId) => api.delete(`${BASE}/room-allocation/event/${eventId}`, { fallback: 'Alokasi gagal dihapus.' }),
  /** type: cards | labels | attendance | report | layout → the allocation rows. */
  print: async (type, query) => list(await api.get(`${BASE}/room-allocation/print-${type}`, { query, fallback: 'Data cetak gagal dimuat.' })),
};
