import { describe, expect, test } from 'vitest';
import { ACTION_REFUSED, cardActionName, cardMessage } from './copilotCard.js';

describe("the assistant's result card", () => {
  test.each([
    [{ status: 'error', title: 'Akses Ditolak', message: 'Access denied' }, ACTION_REFUSED],
    [{ status: 'error', message: ' access denied ' }, ACTION_REFUSED],
    [{ status: 'success', message: 'Token ujian aktif sistem untuk **X** telah diperbarui.' }, 'Token ujian aktif sistem untuk **X** telah diperbarui.'],
    [{ status: 'error', message: 'Access denied to bank 5' }, 'Access denied to bank 5'],
    [null, ''],
  ])('%j shows %s', (result, shown) => {
    expect(cardMessage(result)).toBe(shown);
  });

  test('the action name with spaces', () => {
    expect(cardActionName({ action: 'refresh_token' })).toBe('refresh token');
  });
});
