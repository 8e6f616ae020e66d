// What a failed login shows. Wrong credentials get the screen's own sentence
// (the server's is English and must not tell which part was wrong); a refusal
// that carries a sentence meant for the person at the screen is shown in the
// server's words: the throttle (429, how long to wait), a server busy checking
// passwords (503), and the two account states, in Indonesian here.
import { NETWORK_FAILURE } from '../../api/request.js';
import { failureText } from '../../lib/failure.js';

// The server's refusals of a known account (English, fixed).
const DISABLED = 'account is disabled';
const BLOCKED = 'account is blocked:';

export const ACCOUNT_DISABLED = 'Akun Anda sedang dinonaktifkan. Hubungi administrator sekolah.';
export const ACCOUNT_BLOCKED = 'Akun Anda sedang diblokir. Hubungi pengawas ruangan.';
export const TOO_MANY_ATTEMPTS = 'Terlalu banyak percobaan login yang gagal. Tunggu beberapa saat lalu coba lagi.';
export const SERVER_TROUBLE = 'Server sedang mengalami gangguan. Silakan coba lagi beberapa saat lagi.';

function accountRefusal(server) {
  if (server === DISABLED) return ACCOUNT_DISABLED;
  if (server.startsWith(BLOCKED)) {
    const reason = server.slice(BLOCKED.length).trim();
    return reason ? `Akun Anda sedang diblokir. Alasan: ${reason}` : ACCOUNT_BLOCKED;
  }
  return '';
}

export function loginFailureText(error, wrongCredentials) {
  const status = error?.status ?? -1;
  if (status === 0) return NETWORK_FAILURE;
  const server = failureText(error?.body, '');
  if (status === 401) return accountRefusal(server) || wrongCredentials;
  if (status === 400) return 'Periksa kembali isian Anda.';
  if (status === 429) return server || TOO_MANY_ATTEMPTS;
  if (status === 503 && server) return server;
  if (status >= 500) return SERVER_TROUBLE;
  return server || 'Login gagal. Silakan coba lagi.';
}
