// Public settings, readable without login.
import { api } from './request.js';

export async function fetchPublicSettings({ signal } = {}) {
  const body = await api.get('/public/settings', { signal });
  return body && typeof body.data === 'object' && body.data !== null ? body.data : {};
}

/** Staff listing: { group: [AppSetting, ...] } (protected keys and "internal" left out by the server). */
export async function fetchSettingGroups() {
  const body = await api.get('/admin/master/settings', { fallback: 'Pengaturan gagal dimuat.' });
  return body && typeof body.data === 'object' && body.data !== null ? body.data : {};
}

/** Save the given keys only: { key: text }. */
export async function updateSettings(values) {
  return api.put('/admin/master/settings', values, { fallback: 'Pengaturan gagal disimpan.' });
}
