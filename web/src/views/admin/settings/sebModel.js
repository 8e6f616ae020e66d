// The Safe Exam Browser form: the address it proposes and its checks (the
// server checks the same and has the last word).

export const SEB_MIN_PASSWORD = 6;

/** The student login of the server the page came from. */
export function studentLoginUrl(origin) {
  return `${String(origin || '').replace(/\/+$/, '')}/student/login`;
}

/** The exam's first page is a web page: http or https with a host, no blanks. */
export function isWebAddress(address) {
  const s = String(address ?? '');
  if (/[\s\x00-\x1f\x7f]/.test(s)) return false;
  const m = /^https?:\/\/([^/?#]*)/i.exec(s);
  if (!m) return false;
  const host = m[1].slice(m[1].lastIndexOf('@') + 1);
  return host !== '' && !host.startsWith(':');
}

/** { field: message } of what may not be sent. */
export function sebErrors(form) {
  const out = {};
  const start = String(form?.start_url ?? '').trim();
  if (!start) out.start_url = 'Alamat awal ujian wajib diisi';
  else if (!isWebAddress(start)) out.start_url = 'Alamat awal ujian harus berupa alamat web yang diawali http:// atau https://';
  for (const [key, label] of [
    ['admin_password', 'Password administrator SEB'],
    ['quit_password', 'Password keluar SEB'],
  ]) {
    const v = String(form?.[key] ?? '');
    if (!v) out[key] = `${label} wajib diisi`;
    else if ([...v].length < SEB_MIN_PASSWORD) out[key] = `${label} minimal ${SEB_MIN_PASSWORD} karakter`;
  }
  return out;
}

/** The request body; an empty settings password is left out (no encryption). */
export function sebRequest(form) {
  const body = {
    start_url: String(form.start_url).trim(),
    admin_password: String(form.admin_password),
    quit_password: String(form.quit_password),
  };
  if (form.settings_password) body.settings_password = String(form.settings_password);
  return body;
}
