// @vitest-environment jsdom
// The key handling of the screens' staff actions: a new Idempotency-Key per
// click, the same key when the click is repeated after its answer was lost,
// the state read again before the screen says what happened; and the API
// calls of those actions carrying the key.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { useOneClick } from './useOneClick.js';
import { ApiError, NETWORK_FAILURE } from '../api/request.js';
import { IDEMPOTENCY_HEADER, newIdempotencyKey, outcomeUnknown } from '../lib/idempotency.js';
import { resetAll, stopAll, extendTimeAll, blockSession, bulkReset, extendTime } from '../api/monitoring.js';
import { recalculateScores } from '../api/schedules.js';

const lost = () => new ApiError(NETWORK_FAILURE, { status: 0 });

// A send(key) that notes each key and answers (or fails with) the next of `answers`.
function sender(sent, answers) {
  return async (key) => {
    sent.push(key);
    const a = answers.shift();
    if (a instanceof Error) throw a;
    return a;
  };
}

describe('keys', () => {
  test('a key is a version-4 UUID, new each time', () => {
    const a = newIdempotencyKey();
    const b = newIdempotencyKey();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a).not.toBe(b);
  });

  test.each([
    [0, true],
    [409, true],
    [200, false],
    [422, false],
    [500, false],
    [503, false],
  ])('status %i: outcome unknown %s', (status, unknown) => {
    expect(outcomeUnknown(new ApiError('x', { status }))).toBe(unknown);
  });
});

describe('useOneClick', () => {
  function setup() {
    const order = [];
    const sent = [];
    const reload = vi.fn(async () => order.push('reload'));
    const click = useOneClick(reload);
    const opts = {
      name: 'Reset Total Semua',
      describe: () => 'Sekarang: 3 mengerjakan.',
      onDone: vi.fn(() => order.push('done')),
      onFailure: vi.fn(() => order.push('failure')),
    };
    return { order, sent, reload, click, opts };
  }

  test('each click sends a new key; a repeat after a lost answer sends the same key', async () => {
    const { order, sent, reload, click, opts } = setup();
    const answers = [lost(), lost(), { status: 'success' }];
    const send = sender(sent, answers);

    await click.run(send, opts);
    expect(sent).toHaveLength(1);
    // Read again first, then said: what happened, what is shown now, the repeat.
    expect(order).toEqual(['reload']);
    const notice = click.notice.value;
    expect(notice.text).toContain('Reset Total Semua');
    expect(notice.text).toContain('koneksi terputus');
    expect(notice.text).toContain('Sekarang: 3 mengerjakan.');
    expect(notice.repeat).toBe('Ulangi Reset Total Semua');
    expect(notice.key).toBe(sent[0]);

    await notice.again();
    await click.notice.value.again();
    expect(sent).toEqual([sent[0], sent[0], sent[0]]);
    expect(opts.onDone).toHaveBeenCalledTimes(1);
    expect(click.notice.value).toBeNull();
    expect(reload).toHaveBeenCalledTimes(3);

    // The next click is another action: a new key.
    answers.push({ status: 'success' });
    await click.run(send, opts);
    expect(sent[3]).not.toBe(sent[0]);
  });

  test('a click the server is still on (409) is repeated with its key', async () => {
    const { sent, click, opts } = setup();
    await click.run(sender(sent, [new ApiError('masih diproses', { status: 409 }), { status: 'success' }]), opts);
    expect(click.notice.value.text).toContain('masih memproses');
    await click.notice.value.again();
    expect(sent[1]).toBe(sent[0]);
  });

  test('an answered failure is the screen’s to show, with no repeat of the key', async () => {
    const { order, click, opts } = setup();
    const refused = new ApiError('Reset Total Semua belum selesai', { status: 503, body: { data: { total: 5, done: 3, failed: 2 } } });
    await click.run(async () => {
      throw refused;
    }, opts);
    expect(opts.onFailure).toHaveBeenCalledWith(refused);
    expect(order).toEqual(['failure', 'reload']);
    expect(click.notice.value).toBeNull();
  });
});

describe('the actions carry the key', () => {
  let calls;
  beforeEach(() => {
    localStorage.setItem('admin_token', 'STAFF');
    window.history.replaceState({}, '', '/admin/monitoring');
    calls = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url, init) => {
        calls.push({ url, init });
        return new Response(JSON.stringify({ status: 'success', data: {} }), { status: 200 });
      }),
    );
  });

  test.each([
    ['reset all', (k) => resetAll(4, true, k), '/api/admin/monitoring/schedule/4/reset-all'],
    ['stop all', (k) => stopAll(4, k), '/api/admin/monitoring/schedule/4/stop-all'],
    ['extra time for all', (k) => extendTimeAll(4, 10, k), '/api/admin/monitoring/schedule/4/extend-time-all'],
    ['block', (k) => blockSession(9, k), '/api/admin/monitoring/session/9/block'],
    ['extra time', (k) => extendTime(9, 5, k), '/api/admin/monitoring/session/9/extend-time'],
    ['bulk reset', (k) => bulkReset([9], false, k), '/api/admin/monitoring/bulk-reset'],
    ['recalculation', (k) => recalculateScores(4, k), '/api/admin/schedules/4/recalculate-scores'],
  ])('%s', async (_, call, url) => {
    await call('klik-1');
    await call('klik-1');
    await call();
    await call();
    expect(calls.map((c) => c.url)).toEqual([url, url, url, url]);
    const keys = calls.map((c) => c.init.headers[IDEMPOTENCY_HEADER]);
    expect(keys.slice(0, 2)).toEqual(['klik-1', 'klik-1']);
    // Without the screen's key every call still sends one of its own.
    expect(keys[2]).toMatch(/^[0-9a-f-]{36}$/);
    expect(keys[3]).not.toBe(keys[2]);
  });
});
