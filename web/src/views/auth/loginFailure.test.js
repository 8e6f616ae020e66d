import { describe, expect, test } from 'vitest';
import { ApiError, NETWORK_FAILURE } from '../../api/request.js';
import { ACCOUNT_BLOCKED, ACCOUNT_DISABLED, SERVER_TROUBLE, TOO_MANY_ATTEMPTS, loginFailureText } from './loginFailure.js';

const WRONG = 'Email atau kata sandi salah.';
const refused = (status, body = null) => new ApiError('x', { status, body });
const THROTTLED = 'Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam 14 menit 30 detik.';
const BUSY = 'Server sedang sibuk memeriksa login. Silakan coba lagi sebentar lagi.';

describe('what a failed login shows', () => {
  test.each([
    ['no connection', refused(0), NETWORK_FAILURE],
    ['wrong credentials: the screen, never the English text', refused(401, { status: 'fail', message: 'invalid email or password' }), WRONG],
    ['a disabled account', refused(401, { status: 'fail', message: 'account is disabled' }), ACCOUNT_DISABLED],
    [
      'a blocked student with the reason',
      refused(401, { status: 'fail', message: 'account is blocked: Menyontek di sesi 1' }),
      'Akun Anda sedang diblokir. Alasan: Menyontek di sesi 1',
    ],
    ['a blocked student without a reason', refused(401, { status: 'fail', message: 'account is blocked: ' }), ACCOUNT_BLOCKED],
    ['the throttle: its sentence with the wait', refused(429, { status: 'fail', message: THROTTLED }), THROTTLED],
    ['the throttle without a body (a proxy)', refused(429), TOO_MANY_ATTEMPTS],
    ['busy password checks', refused(503, { status: 'fail', message: BUSY }), BUSY],
    ['a server fault: no database text', refused(500, { status: 'error', message: 'pq: connection refused' }), SERVER_TROUBLE],
    ['a bad field', refused(400, { status: 'fail', message: 'Email wajib diisi' }), 'Periksa kembali isian Anda.'],
    ['another refusal with a sentence', refused(403, { status: 'fail', message: 'Akses login ditutup sementara.' }), 'Akses login ditutup sementara.'],
    ['another refusal without one', refused(418), 'Login gagal. Silakan coba lagi.'],
  ])('%s', (_name, error, expected) => {
    expect(loginFailureText(error, WRONG)).toBe(expected);
  });
});
