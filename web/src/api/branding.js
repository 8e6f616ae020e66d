// The school's branding: the open record, the staff record and the save.
import { api } from './request.js';

export async function fetchPublicBranding({ signal } = {}) {
  const body = await api.get('/public/branding', { signal });
  return body && typeof body.data === 'object' && body.data !== null ? body.data : null;
}

export async function fetchBranding() {
  const body = await api.get('/admin/master/branding', { fallback: 'Branding gagal dimuat.' });
  return body?.data || {};
}

/** One multipart form: the changed texts and a part per new picture. Resolves with the stored record. */
export async function saveBranding(fields, files = {}) {
  const form = new FormData();
  for (const [k, v] of Object.entries(fields)) form.append(k, String(v));
  for (const [field, file] of Object.entries(files)) if (file) form.append(field, file, file.name);
  const body = await api.post('/admin/master/branding', form, { fallback: 'Branding gagal disimpan.' });
  return body?.data || {};
}
