// Role privilege maps. The listing is a bare object: { success, data: { role: map } }.
import { api } from './request.js';

export async function fetchPrivilegeMaps() {
  const body = await api.get('/admin/master/privilege');
  return body && typeof body.data === 'object' && body.data !== null ? body.data : {};
}

/** Store the whole map of one role; keys left out take their defaults again. */
export async function updateRolePrivileges(role, config) {
  return api.put(`/admin/master/privilege/${encodeURIComponent(role)}`, { config }, { fallback: 'Hak akses gagal disimpan.' });
}
