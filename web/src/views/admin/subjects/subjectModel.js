// Subject helpers shared by the list and the form.

export const CATEGORIES = Object.freeze(['Wajib', 'Peminatan', 'Muatan Lokal']);

/**
 * The class of a category, as the subject export colours it: containing
 * "wajib" is Wajib, else containing "minat" is Peminatan, else Muatan Lokal.
 */
export function categoryClass(category) {
  const c = String(category ?? '').toLowerCase();
  if (c.includes('wajib')) return 'wajib';
  if (c.includes('minat')) return 'peminatan';
  return 'mulok';
}

/** The code as the server stores it: without spaces, in capitals. */
export function normalizeSubjectCode(code) {
  return String(code ?? '')
    .replaceAll(' ', '')
    .toUpperCase();
}
