// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { awaitRestart, checkUpdate, measurePing } from './dashboard.js';

afterEach(() => vi.unstubAllGlobals());

function stubFetch(...answers) {
  const calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      calls.push({ url, method: init.method });
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next === 'down') throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify(next[1]), { status: next[0] });
    }),
  );
  return calls;
}

describe('server routes with bare answers', () => {
  test('ping reads {"status":"ok"} as success; a failed check carries the server sentence', async () => {
    stubFetch([200, { status: 'ok', timestamp: 1 }]);
    expect(await measurePing()).toBeGreaterThanOrEqual(0);
    stubFetch([500, { error: 'Gagal menghubungi server pusat. Pastikan koneksi internet aktif.', os: 'linux' }]);
    await expect(checkUpdate()).rejects.toThrow('Gagal menghubungi server pusat');
  });

  test('the restart is awaited until ping answers again', async () => {
    const calls = stubFetch('down', 'down', [200, { status: 'ok' }]);
    const sleep = vi.fn(async () => {});
    expect(await awaitRestart({ sleep, intervalMs: 1 })).toBe(true);
    expect(calls.filter((c) => c.url.endsWith('/public/ping'))).toHaveLength(3);
    stubFetch('down');
    expect(await awaitRestart({ sleep, timeoutMs: 0 })).toBe(false);
  });
});
