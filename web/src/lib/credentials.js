// The limits the server keeps for passwords and staff e-mails, each said in
// the unit it counts: bcrypt takes 72 bytes of a password (37 accented
// letters are 74 bytes), and an e-mail address has at most 254 characters.

export const PASSWORD_MAX_BYTES = 72;
export const STAFF_EMAIL_MAX_CHARS = 254;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** '' or the sentence for a password longer than bcrypt takes. */
export function passwordTooLong(password) {
  const bytes = new TextEncoder().encode(String(password ?? '')).length;
  return bytes > PASSWORD_MAX_BYTES ? `Password terlalu panjang (maksimal ${PASSWORD_MAX_BYTES} byte).` : '';
}

/** '' or the sentence that refuses a staff account's e-mail. */
export function staffEmailProblem(email) {
  const e = String(email ?? '').trim();
  if (!e) return 'Email wajib diisi.';
  const chars = [...e].length;
  if (chars > STAFF_EMAIL_MAX_CHARS) return `Email maksimal ${STAFF_EMAIL_MAX_CHARS} karakter (terisi ${chars}).`;
  if (!EMAIL.test(e)) return 'Format email tidak valid.';
  return '';
}
