// What a failed login shows. The screen uses its own sentences, not the
// server's text (which is English for wrong credentials).
import { NETWORK_FAILURE } from '../../api/request.js';

export function loginFailureText(error, wrongCredentials) {
  const status = error?.status ?? -1;
  if (status === 0) return NETWORK_FAILURE;
  if (status === 401) return wrongCredentials;
  if (status === 400) return 'Periksa kembali isian Anda.';
  if (status >= 500) return 'Server sedang mengalami gangguan. Silakan coba lagi beberapa saat lagi.';
  return 'Login gagal. Silakan coba lagi.';
}
