// @vitest-environment jsdom
import { describe, it, expect, beforeEach, vi, afterEach } from 'vitest';
import { sendCopyOnce, keepSendingCopy, BACKOFF_MS } from './lastCopy.js';
import { copyKey, readCopy } from './runnerModel.js';

const SESSION = 7;
const answers = { 11: { option_id: 3, essay_text: null, is_doubtful: false }, 12: { option_id: null, essay_text: 'x', is_doubtful: true } };

function store(pending) {
  localStorage.setItem(copyKey(SESSION), JSON.stringify({ answers, pending, closed: true, started_at: 's' }));
}
const failure = (status, message = 'x') => Object.assign(new Error(message), { status });

describe('sendCopyOnce', () => {
  beforeEach(() => localStorage.clear());

  const cases = [
    ['acknowledged: the copy goes', async () => ({ late_copy: { stored: 2, unchanged: 1 } }), { ok: true, refused: '', unchanged: 1 }, false],
    ['no network: kept, tried again', async () => Promise.reject(failure(0)), { ok: false, refused: '', unchanged: 0 }, true],
    ['server error: kept, tried again', async () => Promise.reject(failure(500)), { ok: false, refused: '', unchanged: 0 }, true],
    [
      'refused: kept, with the reason',
      async () => Promise.reject(failure(409, 'Ujian sudah selesai')),
      { ok: false, refused: 'Ujian sudah selesai', unchanged: 0 },
      true,
    ],
  ];
  it.each(cases)('%s', async (_, send, want, kept) => {
    store(['11', '12']);
    expect(await sendCopyOnce(SESSION, send)).toEqual(want);
    expect(readCopy(SESSION) !== null).toBe(kept);
  });

  it('sends the whole copy', async () => {
    store(['12']);
    const send = vi.fn(async () => ({}));
    await sendCopyOnce(SESSION, send);
    expect(send).toHaveBeenCalledWith(SESSION, [
      { question_id: 11, option_id: 3, essay_text: null, is_doubtful: false },
      { question_id: 12, option_id: null, essay_text: 'x', is_doubtful: true },
    ]);
  });

  it('a copy with nothing pending is dropped without a request', async () => {
    store([]);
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
      return {};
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
    expect(states.at(-1)).toMatchObject({ done: true, waiting: 0 });
    expect(readCopy(SESSION)).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(send).toHaveBeenCalledTimes(3);
    sender.stop();
  });

  it('stops at a refusal and keeps the copy', async () => {
    store(['11']);
    const send = vi.fn(async () => Promise.reject(failure(409, 'lewat')));
    const states = [];
    const sender = keepSendingCopy(SESSION, (s) => states.push(s), { send, win: window });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(send).toHaveBeenCalledTimes(1);
    expect(states.at(-1)).toMatchObject({ refused: 'lewat', waiting: 1, done: false });
    expect(readCopy(SESSION)).not.toBeNull();
    sender.stop();
  });
});
