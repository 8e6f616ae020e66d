import { describe, expect, test } from 'vitest';
import { actionLabel, actionMessage } from './copilotActions.js';

describe('assistant action names', () => {
  test.each([
    ['refresh_token', 'Perbarui Token Ujian'],
    ['create_bank', 'Buat Bank Soal'],
    ['force_finish_all', 'Selesaikan Semua Ujian'],
    ['get_active_summary', 'Ringkasan Ujian Berlangsung'],
    ['something_new', 'something new'],
    ['', ''],
    [undefined, ''],
  ])('%s', (key, label) => {
    expect(actionLabel(key)).toBe(label);
  });

  test('a refusal worded in English reads in Indonesian; other messages stay', () => {
    expect(actionMessage({ status: 'error', title: 'Akses Ditolak', message: 'Access denied' })).toBe(
      'Anda tidak memiliki hak akses untuk menjalankan aksi ini.',
    );
    expect(actionMessage({ message: 'Token ujian aktif sistem telah diperbarui menjadi: **AB12CD**.' })).toBe(
      'Token ujian aktif sistem telah diperbarui menjadi: **AB12CD**.',
    );
    expect(actionMessage(null)).toBe('');
  });
});
