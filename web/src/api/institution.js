// The school's profile: identity, signatory, three images and the letterhead.
import { api } from './request.js';

const PATH = '/admin/master/institution';

export async function fetchInstitution() {
  return (await api.get(PATH, { fallback: 'Profil institusi gagal dimuat.' })).data || {};
}

/**
 * Save the profile as one multipart form: the text fields, the letterhead as
 * JSON text, a file part per new image and delete_<image> "1" per removed one.
 */
export function saveInstitution(fields, { files = {}, remove = {} } = {}) {
  const form = new FormData();
  for (const [k, v] of Object.entries(fields)) form.append(k, v === null || v === undefined ? '' : String(v));
  for (const [part, file] of Object.entries(files)) if (file) form.append(part, file, file.name);
  for (const [part, yes] of Object.entries(remove)) if (yes && !files[part]) form.append(`delete_${part}`, '1');
  return api.put(PATH, form, { fallback: 'Profil institusi gagal disimpan.' });
}
