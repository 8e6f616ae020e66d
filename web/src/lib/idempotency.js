// Staff actions that must not happen twice (the proctors' actions on sessions
// and schedules, the recalculation of scores) carry an Idempotency-Key: a new
// key for each click, and the same key when that click is sent again because
// its answer never came (a connection error) or the server was still on it.
// The server answers such a repeat with the first outcome and does not act
// again; a new click is a new action.

export const IDEMPOTENCY_HEADER = 'Idempotency-Key';

/**
 * A fresh key: a version-4 UUID from the browser's secure random source
 * (getRandomValues works on the school's plain-http LAN address too, where
 * crypto.randomUUID is not offered).
 */
export function newIdempotencyKey(cryptoApi = globalThis.crypto) {
  const b = new Uint8Array(16);
  cryptoApi.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The request options of a call with this key (a new one when none is given). */
export function idempotent(key = newIdempotencyKey()) {
  return { headers: { [IDEMPOTENCY_HEADER]: key } };
}

/**
 * Whether an action's outcome is unknown: no answer came (status 0, the
 * connection failed) or the server is still serving the first request of the
 * key (409). Repeating such a click with its key is safe.
 */
export function outcomeUnknown(error) {
  return error?.status === 0 || error?.status === 409;
}

/**
 * One click of an action: `send(key)` performs it, and every attempt of the
 * click sends the click's own key.
 */
export function oneClick(send, newKey = newIdempotencyKey) {
  const key = newKey();
  return { key, attempt: () => send(key) };
}

/**
 * What the screen says after an attempt whose outcome is unknown, once it has
 * read the sessions' state again: what happened, what the screen shows now
 * (`now`, a sentence, may be empty) and that the repeat is safe.
 */
export function unknownOutcomeText(action, error, now = '') {
  const why =
    error?.status === 409
      ? `Server masih memproses "${action}" yang dikirim sebelumnya`
      : `Jawaban server untuk "${action}" tidak diterima karena koneksi terputus`;
  const state = now ? ` ${now}` : '';
  return `${why}, jadi belum pasti apakah aksi itu sudah dijalankan. Data sudah dimuat ulang; periksa keadaannya.${state} Mengulang aman: server tidak akan menjalankannya dua kali.`;
}
