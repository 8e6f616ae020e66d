import { describe, expect, it } from 'vitest';
import {
  ACTION_DONE,
  formatCountdown,
  scheduleIdFromQuery,
  rowActions,
  hasAnyAction,
  scoreText,
  progressText,
  timeOver,
  remainingText,
  reopenMinutesQuestion,
  rankRows,
  sessionFilters,
  resetConfirmation,
  bulkCounts,
  bulkDoneText,
  bulkReport,
} from './monitoringModel.js';
import { ApiError } from '../../../api/request.js';

describe('monitoring model', () => {
  it('formats the token countdown', () => {
    expect(formatCountdown(0)).toBe('00:00');
    expect(formatCountdown(-5)).toBe('00:00');
    expect(formatCountdown(59)).toBe('00:59');
    expect(formatCountdown(900)).toBe('15:00');
    expect(formatCountdown(3725)).toBe('1:02:05');
    expect(formatCountdown('abc')).toBe('00:00');
  });

  it('reads the schedule named in the address', () => {
    expect(scheduleIdFromQuery({ schedule_id: '12' })).toBe(12);
    expect(scheduleIdFromQuery({ schedule_id: ['7', '8'] })).toBe(7);
    for (const bad of ['0', '-3', '1.5', 'x', '', undefined, '99999999999999999999']) {
      expect(scheduleIdFromQuery({ schedule_id: bad })).toBe(0);
    }
    expect(scheduleIdFromQuery(undefined)).toBe(0);
  });

  it('offers the actions the status and the privileges allow', () => {
    const all = () => true;
    const none = () => false;
    const only = (key) => (k) => k === key;
    expect(rowActions({ session_id: 1, status: 'ongoing' }, all)).toEqual({
      block: true,
      unblock: false,
      resetDevice: true,
      reset: true,
      forceStop: true,
      extend: true,
    });
    // A blocked student gets extra time too: he goes on with it once unblocked.
    expect(rowActions({ session_id: 1, status: 'blocked' }, all)).toMatchObject({ block: false, unblock: true, forceStop: true, extend: true });
    // A finished session takes no extra time and no unblock: it is reopened.
    expect(rowActions({ session_id: 1, status: 'finished' }, all)).toMatchObject({ forceStop: false, reset: true, unblock: false, extend: false });
    expect(hasAnyAction(rowActions({ session_id: null, status: 'not_started' }, all))).toBe(false);
    expect(hasAnyAction(rowActions({ session_id: 1, status: 'ongoing' }, none))).toBe(false);
    // A guru holding only the reset privilege sees no block, stop or extend.
    expect(rowActions({ session_id: 1, status: 'ongoing' }, only('monitoring.reset_session'))).toEqual({
      block: false,
      unblock: false,
      resetDevice: true,
      reset: true,
      forceStop: false,
      extend: false,
    });
  });

  it("tells a session whose time is over by the server's seconds left, and shows the time left", () => {
    const cases = [
      // row, time over, text
      [{ session_id: 1, status: 'finished', remaining_seconds: 0 }, true, ''],
      [{ session_id: 1, status: 'finished', remaining_seconds: 1200 }, false, ''],
      [{ session_id: 1, status: 'blocked', remaining_seconds: 0 }, true, 'Waktu habis'],
      [{ session_id: 1, status: 'ongoing', remaining_seconds: 61 }, false, 'Sisa 2 mnt'],
      [{ session_id: 1, status: 'ongoing', remaining_seconds: 600 }, false, 'Sisa 10 mnt'],
      [{ session_id: 1, status: 'ongoing', remaining_seconds: 3 }, false, 'Sisa 1 mnt'],
      // Not started, no deadline, no session, an older server without the field.
      [{ session_id: 1, status: 'not_started', remaining_seconds: 0 }, false, ''],
      [{ session_id: 1, status: 'ongoing', remaining_seconds: null }, false, ''],
      [{ session_id: null, status: 'not_started' }, false, ''],
      [{ session_id: 1, status: 'ongoing' }, false, ''],
    ];
    for (const [row, over, text] of cases) {
      expect(timeOver(row), JSON.stringify(row)).toBe(over);
      expect(remainingText(row), JSON.stringify(row)).toBe(text);
    }
  });

  it('asks the minutes of a reopening or an unblocking from now, 0 allowed', () => {
    const reopen = reopenMinutesQuestion('reopen', 'Ani');
    expect(reopen).toMatchObject({ title: 'Buka kembali', confirmText: 'Buka kembali', min: 0, initial: 10 });
    expect(reopen.subject).toContain('Ani');
    expect(reopen.note).toContain('dari sekarang');
    expect(reopenMinutesQuestion('unblock', 'Budi')).toMatchObject({ title: 'Buka blokir', confirmText: 'Buka blokir', min: 0 });
  });

  it('shows scores and ranks the board', () => {
    expect(scoreText({ session_id: null, score: 0 })).toBe('-');
    expect(scoreText({ session_id: 3, score: 75 })).toBe('75,00');
    expect(scoreText({ session_id: 3, score: 66.666 })).toBe('66,67');
    expect(progressText({ session_id: 3, answered: 3, question_count: 8, progress: 8 })).toBe('3/8');
    expect(progressText({ session_id: 3, answered: 0, question_count: 0, progress: 0 })).toBe('-');
    expect(progressText({ session_id: null })).toBe('-');
    const ranked = rankRows([
      { name: 'Budi', session_id: 1, score: 50 },
      { name: 'Ani', session_id: 2, score: 50 },
      { name: 'Cici', session_id: null, score: 0 },
      { name: 'Dedi', session_id: 4, score: 90 },
    ]);
    expect(ranked.map((r) => r.name)).toEqual(['Dedi', 'Ani', 'Budi']);
  });
});

describe('shared list pieces', () => {
  it('builds the room and class filters from the answer, class ids as texts', () => {
    const first = { key: 'status', label: 'Filter status', options: [] };
    const [status, room, group] = sessionFilters(first, ['Lab 1'], [{ id: 7, name: 'XII A' }]);
    expect(status).toBe(first);
    expect(room).toMatchObject({ key: 'room', all: { value: 'all' }, options: [{ value: 'Lab 1', label: 'Lab 1' }] });
    expect(group).toMatchObject({ key: 'groupId', all: { value: '' }, options: [{ value: '7', label: 'XII A' }] });
  });

  it.each([
    [false, { name: 'Ani' }, false, 'Buka kembali sesi?', 'Ani dapat melanjutkan'],
    [true, { name: 'Ani' }, true, 'Reset total sesi?', 'Semua jawaban Ani dihapus'],
    [false, { count: 3 }, false, 'Buka kembali 3 sesi?', 'jawaban tetap tersimpan'],
    [true, { count: 3 }, true, 'Reset total 3 sesi?', 'sesi terpilih dihapus'],
    [false, { all: true }, true, 'Buka kembali semua sesi?', 'jawaban tetap tersimpan'],
    [true, { all: true }, true, 'Reset total semua sesi?', 'mulai dari awal'],
  ])('asks before a reset (clear %s, %j)', (clear, scope, danger, title, message) => {
    const c = resetConfirmation(clear, scope);
    expect(c).toMatchObject({ danger, title, confirmText: clear ? 'Reset total' : 'Buka kembali' });
    expect(c.message).toContain(message);
  });

  it('reports what a bulk action did and did not do, and offers to repeat it', () => {
    // A stop cut by a database restart: the refusal carries the counts.
    const cut = new ApiError('Hentikan Semua belum selesai …', {
      status: 503,
      body: { status: 'fail', message: '…', data: { total: 200, done: 5, failed: 195, reason: 'Server sedang tidak dapat terhubung ke database.' } },
    });
    const counts = bulkCounts(cut);
    expect(counts).toEqual({ total: 200, done: 5, failed: 195, reason: 'Server sedang tidak dapat terhubung ke database.' });
    expect(bulkReport('Hentikan Semua', counts)).toEqual({
      text: 'Hentikan Semua belum selesai: 5 dari 200 sesi berhasil, 195 sesi belum. Penyebab: Server sedang tidak dapat terhubung ke database.',
      repeat: 'Ulangi Hentikan Semua',
    });
    // Every session done: no report, and the toast counts them.
    const whole = bulkCounts({ status: 'success', data: { total: 1200, done: 1200, failed: 0 } });
    expect(bulkReport('Hentikan Semua', whole)).toBeNull();
    expect(bulkDoneText('Semua ujian yang berjalan berhasil dihentikan', whole)).toBe('Semua ujian yang berjalan berhasil dihentikan (1.200 sesi)');
    // A refusal without counts (no reach, a bad id) is no report: its sentence is shown as it is.
    for (const other of [new ApiError('Anda tidak memiliki akses', { status: 403, body: { status: 'fail', message: 'x' } }), new ApiError('x'), null]) {
      expect(bulkCounts(other)).toBeNull();
      expect(bulkReport('Hentikan Semua', bulkCounts(other))).toBeNull();
    }
    // A schedule without running sessions: nothing to count in the toast.
    expect(bulkDoneText('Semua ujian yang berjalan berhasil dihentikan', bulkCounts({ data: { total: 0, done: 0, failed: 0 } }))).toBe(
      'Semua ujian yang berjalan berhasil dihentikan',
    );
  });

  it('names the action that ran in each reset toast', () => {
    expect(ACTION_DONE.reopen).not.toBe(ACTION_DONE.wipe);
    expect(ACTION_DONE.reopen).toMatch(/dibuka kembali/);
    expect(ACTION_DONE.wipe).toMatch(/reset total/);
  });
});
