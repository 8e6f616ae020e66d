import { describe, expect, test } from 'vitest';
import { ACTION_REFUSED, cardActionName, cardMessage } from './copilotCard.js';

describe("the assistant's result card", () => {
  test.each([
    [{ status: 'error', title: 'Akses Ditolak', message: 'Access denied' }, ACTION_REFUSED],
    [{ status: 'error', message: ' access denied ' }, ACTION_REFUSED],
    // The same bare refusals as every other answer of the server.
    [{ status: 'error', message: 'Forbidden' }, ACTION_REFUSED],
    [{ status: 'error', message: 'Role not found' }, ACTION_REFUSED],
    [{ status: 'success', message: 'Token ujian aktif sistem untuk **X** telah diperbarui.' }, 'Token ujian aktif sistem untuk **X** telah diperbarui.'],
    [{ status: 'error', message: 'Access denied to bank 5' }, 'Access denied to bank 5'],
    [null, ''],
  ])('%j shows %s', (result, shown) => {
    expect(cardMessage(result)).toBe(shown);
  });

  test.each([
    ['refresh_token', 'Perbarui Token Ujian'],
    ['create_bank', 'Buat Bank Soal'],
    ['force_finish_all', 'Selesaikan Semua Ujian'],
    ['get_active_summary', 'Ringkasan Ujian Berlangsung'],
    ['something_new', 'something new'],
    [undefined, ''],
  ])('the action %s is named %s', (action, name) => {
    expect(cardActionName({ action })).toBe(name);
  });
});
