// The browser's device identifier for exam starts (`cbt_device_id`): 16
// random letters and digits, made once per browser. Each exam session is bound
// to the device it was first opened on, so lab computers of one make and
// setup must still get different ids: the whole id is random.

import { KEYS, getItem, setItem } from './storage.js';

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
export const DEVICE_ID_LENGTH = 16;

/** 16 characters from a secure random source (fill(bytes) fills a Uint8Array). */
export function newDeviceId(fill = (bytes) => globalThis.crypto.getRandomValues(bytes)) {
  let out = '';
  // 248 = 4 x 62: bytes from 248 up are drawn again so no character is favoured.
  while (out.length < DEVICE_ID_LENGTH) {
    const bytes = new Uint8Array(DEVICE_ID_LENGTH * 2);
    fill(bytes);
    for (const b of bytes) {
      if (b < 248 && out.length < DEVICE_ID_LENGTH) out += ALPHABET[b % 62];
    }
  }
  return out;
}

/** The stored id, created and stored on first use. */
export function deviceId() {
  const stored = getItem(KEYS.deviceId);
  if (stored) return stored;
  const id = newDeviceId();
  setItem(KEYS.deviceId, id);
  return id;
}
