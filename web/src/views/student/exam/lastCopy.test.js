// @vitest-environment jsdom
import { describe, it, expect, beforeEach, vi, afterEach } from 'vitest';
import { sendCopyOnce, keepSendingCopy, BACKOFF_MS } from './lastCopy.js';
import { copyKey, readCopy } from './runnerModel.js';

const SESSION = 7;
const answers = {
  11: { option_id: 3, essay_text: null, is_doubtful: false, revision: 4 },
  12: { option_id: null, essay_text: 'x', is_doubtful: true },
};

function store(pending) {
  localStorage.setItem(copyKey(SESSION), JSON.stringify({ answers, pending, closed: true, started_at: 's' }));
}
const failure = (status, message = 'x', data = undefined) => Object.assign(new Error(message), { status, body: { data } });
const reply =
  (data, message = 'Answers synced') =>
  async () => ({ data, message });

describe('sendCopyOnce', () => {
  beforeEach(() => localStorage.clear());

  const NOTHING = { refused: '', notStored: 0, unchanged: 0, message: '', status: '' };
  const cases = [
    [
      'taken by a finished session: the copy goes',
      reply({ status: 'finished', late_copy: { stored: 2, unchanged: 0 } }),
      { ok: true, ...NOTHING, status: 'finished' },
      null,
    ],
    [
      'some not taken: the copy goes, the server says why',
      reply({ status: 'finished', late_copy: { stored: 1, unchanged: 1 } }, '1 jawaban dari perangkat ini tidak dipakai'),
      { ok: true, ...NOTHING, status: 'finished', unchanged: 1, message: '1 jawaban dari perangkat ini tidak dipakai' },
      null,
    ],
    ['a running session: kept for the runner, nothing waits', reply({ status: 'ongoing' }), { ok: true, ...NOTHING, status: 'ongoing' }, []],
    ['no network: kept, tried again', async () => Promise.reject(failure(0)), { ok: false, ...NOTHING }, ['11', '12']],
    ['server error: kept, tried again', async () => Promise.reject(failure(500)), { ok: false, ...NOTHING }, ['11', '12']],
    [
      'refused: kept, with the reason and how many the server did not take',
      async () => Promise.reject(failure(409, 'Waktu ujian berakhir lebih dari 5 menit yang lalu', { not_stored: 3 })),
      { ok: false, ...NOTHING, refused: 'Waktu ujian berakhir lebih dari 5 menit yang lalu', notStored: 3 },
      ['11', '12'],
    ],
    [
      'the session was reset by a proctor: the copy of its attempt goes',
      async () => Promise.reject(failure(409, 'Ujian Anda di-reset oleh pengawas', { not_stored: 2, reset: true })),
      { ok: true, ...NOTHING, status: 'not_started' },
      null,
    ],
  ];
  it.each(cases)('%s', async (_, send, want, pendingAfter) => {
    store(['11', '12']);
    expect(await sendCopyOnce(SESSION, send)).toEqual(want);
    expect(readCopy(SESSION)?.pending ?? null).toEqual(pendingAfter);
  });

  it('sends nothing for a copy whose questions this device never changed', async () => {
    const untouched = { 11: { option_id: null, essay_text: null, is_doubtful: false, revision: 0 } };
    for (const closed of [true, false]) {
      localStorage.setItem(copyKey(SESSION), JSON.stringify({ answers: untouched, pending: [], closed, started_at: 's' }));
      const send = vi.fn(reply({ status: 'ongoing' }));
      expect(await sendCopyOnce(SESSION, send)).toEqual({ ok: true, ...NOTHING });
      expect(send).not.toHaveBeenCalled();
      // A closed copy goes; a running session's stays for the runner.
      expect(readCopy(SESSION) === null).toBe(closed);
    }
  });

  it('sends the whole copy, with the revisions it has, even when nothing is marked as waiting', async () => {
    store([]);
    const send = vi.fn(reply({ status: 'finished' }));
    await sendCopyOnce(SESSION, send);
    expect(send).toHaveBeenCalledWith(SESSION, [
      { question_id: 11, option_id: 3, essay_text: null, is_doubtful: false, revision: 4 },
      { question_id: 12, option_id: null, essay_text: 'x', is_doubtful: true },
    ]);
  });

  it('a copy without answers is dropped without a request', async () => {
    localStorage.setItem(copyKey(SESSION), JSON.stringify({ answers: {}, pending: [] }));
    const send = vi.fn();
    expect((await sendCopyOnce(SESSION, send)).ok).toBe(true);
    expect(send).not.toHaveBeenCalled();
    expect(readCopy(SESSION)).toBeNull();
  });
});

describe('keepSendingCopy', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('retries with backoff until acknowledged, and at once when the browser comes online', async () => {
    store(['11', '12']);
    let up = false;
    const send = vi.fn(async () => {
      if (!up) throw failure(0);
      return { data: { status: 'finished' }, message: '' };
    });
    const states = [];
    const sender = keepSendingCopy(SESSION, (s) => states.push(s), { send, win: window });
    await vi.advanceTimersByTimeAsync(0);
    expect(send).toHaveBeenCalledTimes(1);
    expect(states.at(-1)).toMatchObject({ waiting: 2, done: false, refused: '' });
    await vi.advanceTimersByTimeAsync(BACKOFF_MS[0]);
    expect(send).toHaveBeenCalledTimes(2);
    up = true;
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(send).toHaveBeenCalledTimes(3);
    expect(states.at(-1)).toMatchObject({ done: true, waiting: 0, status: 'finished' });
    expect(readCopy(SESSION)).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(send).toHaveBeenCalledTimes(3);
    sender.stop();
  });

  it('stops at a refusal and keeps the copy', async () => {
    store(['11']);
    const send = vi.fn(async () => Promise.reject(failure(409, 'lewat', { not_stored: 2 })));
    const states = [];
    const sender = keepSendingCopy(SESSION, (s) => states.push(s), { send, win: window });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(send).toHaveBeenCalledTimes(1);
    expect(states.at(-1)).toMatchObject({ refused: 'lewat', notStored: 2, waiting: 1, done: false });
    expect(readCopy(SESSION)).not.toBeNull();
    sender.stop();
  });
});
