// Safe Exam Browser configuration files.
import { api, download } from './request.js';

export async function fetchSebDefaults() {
  const body = await api.get('/admin/master/seb/defaults', { fallback: 'Pengaturan SEB gagal dimuat.' });
  return body?.data || {};
}

/** Generate and save the .seb file; resolves with the file name. */
export function downloadSeb(request) {
  return download('/admin/master/seb/generate', {
    method: 'POST',
    body: request,
    filename: 'konfigurasi.seb',
    fallback: 'File SEB gagal dibuat.',
  });
}
