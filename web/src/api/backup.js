// The system backup: download an archive, restore one, reset data.
import { api, download, upload } from './request.js';

/** Download the archive of one module; resolves with the file name. */
export function downloadBackup(module) {
  return download('/admin/backup/export', {
    query: { module },
    filename: `Backup_${module}.zorva`,
    fallback: 'Cadangan gagal dibuat.',
  });
}

/** Restore an archive; resolves with the counters (ImportResult). onProgress gets the upload's 0..100. */
export async function restoreBackup(file, { onProgress } = {}) {
  const body = await upload('/admin/backup/import', file, { field: 'backup_file', onProgress, fallback: 'Cadangan gagal dipulihkan.' });
  return { message: body?.message || '', result: body?.data || {} };
}

/** What restoring an archive would write and replace; resolves with an ImportResult (nothing is written). */
export async function previewRestore(file, { onProgress } = {}) {
  const body = await upload('/admin/backup/import/preview', file, { field: 'backup_file', onProgress, fallback: 'Isi cadangan gagal diperiksa.' });
  return body?.data || {};
}

/** Reset one scope; resolves with { message, result } (result: scope, backup_snapshot, message). */
export async function resetSystem({ scope, password, confirm_text }) {
  const body = await api.post('/admin/backup/reset', { scope, password, confirm_text }, { fallback: 'Reset data gagal.' });
  return { message: body?.message || '', result: body?.data || {} };
}
