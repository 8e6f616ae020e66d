import { describe, expect, test } from 'vitest';
import { actionLabel } from './copilotActions.js';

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
});
