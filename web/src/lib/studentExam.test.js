// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { DEVICE_ID_LENGTH, deviceId, newDeviceId } from './deviceId.js';
import { ATTEMPTS_USED_UP, rebindDevice, startExamFlow } from './examStart.js';
import { filterGrades, gradeViewMode, setGradeViewMode, startLabel } from './dashboard.js';

class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

describe('device id', () => {
  beforeEach(() => localStorage.clear());

  test('16 letters and digits, made once and kept', () => {
    const id = deviceId();
    expect(id).toMatch(/^[A-Za-z0-9]{16}$/);
    expect(localStorage.getItem('cbt_device_id')).toBe(id);
    expect(deviceId()).toBe(id);
  });

  test('two browsers of one setup get different ids', () => {
    const ids = new Set(Array.from({ length: 50 }, () => newDeviceId()));
    expect(ids.size).toBe(50);
  });

  test('bytes from 248 up are drawn again', () => {
    let call = 0;
    const id = newDeviceId((bytes) => {
      call++;
      bytes.fill(call === 1 ? 255 : 1);
    });
    expect(id).toBe('B'.repeat(DEVICE_ID_LENGTH));
    expect(call).toBe(2);
  });
});

describe('exam start flow', () => {
  const ok = (id) => ({ status: 'success', message: 'Exam started', data: { id, status: 'ongoing' } });

  test('a start opens the runner with the device id sent', async () => {
    const start = vi.fn(async () => ok(41));
    const out = await startExamFlow(7, { start, askToken: vi.fn(), deviceId: 'DEV' });
    expect(out).toEqual({ kind: 'runner', path: '/student/exam/41/runner' });
    expect(start).toHaveBeenCalledWith(7, { device_id: 'DEV', token: '' });
  });

  test('asks for the token and sends again', async () => {
    const start = vi
      .fn()
      .mockRejectedValueOnce(new ApiError('Token required', 403, { status: 'fail', data: { ask_token: true } }))
      .mockResolvedValueOnce(ok(9));
    const askToken = vi.fn(async () => '  abc123 ');
    const out = await startExamFlow(3, { start, askToken, deviceId: 'DEV' });
    expect(askToken).toHaveBeenCalledWith({ again: false });
    expect(start).toHaveBeenLastCalledWith(3, { device_id: 'DEV', token: 'abc123' });
    expect(out.path).toBe('/student/exam/9/runner');
  });

  test('a closed token prompt cancels', async () => {
    const start = vi.fn().mockRejectedValue(new ApiError('Token required', 403, { data: { ask_token: true } }));
    expect(await startExamFlow(3, { start, askToken: async () => null, deviceId: 'D' })).toEqual({ kind: 'cancelled' });
    expect(start).toHaveBeenCalledTimes(1);
  });

  test('used-up attempts open the result', async () => {
    const start = async () => ({ status: 'success', message: ATTEMPTS_USED_UP, data: { id: 5, status: 'finished' } });
    expect(await startExamFlow(1, { start, askToken: vi.fn(), deviceId: 'D' })).toEqual({
      kind: 'result',
      path: '/student/exam/5/result',
      message: ATTEMPTS_USED_UP,
    });
  });

  test.each([
    [403, 'token salah atau kedaluwarsa'],
    [403, 'ujian belum dimulai'],
    [409, 'Ujian terkunci pada perangkat lain. Silakan hubungi pengawas untuk reset perangkat.'],
  ])('a refusal (%i) is shown as sent: %s', async (status, message) => {
    const start = async () => {
      throw new ApiError(message, status, { status: 'fail', message });
    };
    expect(await startExamFlow(1, { start, askToken: vi.fn(), deviceId: 'D' })).toEqual({ kind: 'error', message });
  });
});

describe('grades', () => {
  beforeEach(() => localStorage.clear());

  test('the view is "matrix" unless the student chose another', () => {
    expect(gradeViewMode()).toBe('matrix');
    setGradeViewMode('list');
    expect(gradeViewMode()).toBe('list');
    localStorage.setItem('cbt_grade_view_mode', 'bogus');
    expect(gradeViewMode()).toBe('matrix');
  });

  test('filter by subject', () => {
    const g = [{ subject_id: 1 }, { subject_id: 2 }, {}];
    expect(filterGrades(g, '')).toHaveLength(3);
    expect(filterGrades(g, '2')).toEqual([{ subject_id: 2 }]);
    expect(filterGrades(null, '1')).toEqual([]);
  });
});

describe('going on with an exam', () => {
  test.each([
    [{ status: 'ongoing' }, 'Mulai Ujian'],
    [{ status: 'ongoing', running_session_id: 9 }, 'Lanjutkan Ujian'],
    [{ status: 'ongoing', is_completed: true }, 'Buka Ujian'],
    [{ status: 'ongoing', is_completed: true, running_session_id: 12 }, 'Lanjutkan Ujian'],
  ])('%j reads %s', (card, label) => {
    expect(startLabel(card)).toBe(label);
  });

  test('the runner binds the device again with the token the schedule was started with, and never asks', async () => {
    const start = vi
      .fn()
      .mockRejectedValueOnce(new ApiError('Token required', 403, { data: { ask_token: true } }))
      .mockResolvedValueOnce({ message: 'Exam started', data: { id: 41 } })
      .mockResolvedValueOnce({ message: 'Exam started', data: { id: 41 } })
      .mockRejectedValueOnce(new ApiError('Ujian terkunci pada perangkat lain.', 409, {}));
    await startExamFlow(77, { start, askToken: async () => 'ABC123', deviceId: 'DEV' });
    expect(await rebindDevice(77, { start, deviceId: 'DEV' })).toBe(true);
    expect(start).toHaveBeenLastCalledWith(77, { device_id: 'DEV', token: 'ABC123' });
    expect(await rebindDevice(77, { start, deviceId: 'DEV' })).toBe(false);
  });
});
