// Staff accounts (admin, guru, operator), their workbook and avatars.
import { api, upload } from './request.js';

const BASE = '/admin/users';

export const USER_PATHS = Object.freeze({
  template: `${BASE}/template`,
  export: `${BASE}/export`,
  import: `${BASE}/import`,
});

function list(body) {
  return Array.isArray(body?.data) ? body.data : [];
}

export async function fetchUsers() {
  return list(await api.get(BASE, { fallback: 'Data pengguna gagal dimuat.' }));
}

/** Open to every staff role; "teacher" counts as "guru". */
export async function fetchUsersByRole(role) {
  return list(await api.get(`${BASE}/role/${encodeURIComponent(role)}`, { fallback: 'Data pengguna gagal dimuat.' }));
}

export async function createUser(record) {
  return (await api.post(BASE, record, { fallback: 'Pengguna gagal ditambahkan.' })).data;
}

/** Only the keys given are written (name, nip, email, role, is_active, avatar_url, password, group_ids). */
export const updateUser = (id, changes) => api.put(`${BASE}/${id}`, changes, { fallback: 'Pengguna gagal diperbarui.' });
export const deleteUser = (id) => api.delete(`${BASE}/${id}`, { fallback: 'Pengguna gagal dihapus.' });

/** → BulkDeleteUserResponse: deleted_count, skipped_count, skipped_self, has_conflicts, conflicts, message. */
export async function bulkDeleteUsers({ userIds, force = false, transferTo = 0 }) {
  const body = { user_ids: userIds, force };
  if (force && transferTo) body.transfer_to_user_id = transferTo;
  const reply = await api.post(`${BASE}/bulk-delete`, body, { fallback: 'Pengguna gagal dihapus.' });
  return { ...(reply.data || {}), message: reply.data?.message || reply.message || '' };
}

export async function uploadAvatar(id, file, { onProgress } = {}) {
  const reply = await upload(`${BASE}/${id}/avatar`, file, { onProgress, fallback: 'Foto profil gagal diunggah.' });
  return reply?.data?.avatar_url || '';
}
