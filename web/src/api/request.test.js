// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { api, download, stream, setSessionEndedHandler, ApiError, FORBIDDEN } from './request.js';

function reply(status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return new Response(text, { status, headers });
}

let calls;
let ended;

function setPage(path) {
  window.history.replaceState({}, '', path);
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('admin_token', 'STAFF');
  localStorage.setItem('admin_user', '{"role":"guru"}');
  localStorage.setItem('admin_permissions', '{"banks":true}');
  localStorage.setItem('student_token', 'STUDENT');
  localStorage.setItem('student_user', '{"name":"Ani"}');
  calls = [];
  ended = [];
  setSessionEndedHandler((side) => ended.push(side));
});

function stubFetch(res) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      calls.push({ url, init });
      return typeof res === 'function' ? res(url, init) : res.clone();
    }),
  );
}

describe('headers', () => {
  test.each([
    ['/admin/master/privilege', '/student/dashboard', 'Bearer STAFF'],
    ['/student/profile', '/admin/dashboard', 'Bearer STAFF'],
    ['/student/profile', '/student/dashboard', 'Bearer STUDENT'],
    ['/public/settings', '/', 'Bearer STUDENT'],
  ])('%s from %s', async (path, page, auth) => {
    setPage(page);
    stubFetch(reply(200, { status: 'success', data: {} }));
    await api.get(path);
    expect(calls[0].url).toBe(`/api${path}`);
    expect(calls[0].init.headers['X-Requested-With']).toBe('XMLHttpRequest');
    expect(calls[0].init.headers.Authorization).toBe(auth);
  });

  test('no Authorization header when the chosen token is empty', async () => {
    setPage('/student/login');
    localStorage.removeItem('student_token');
    stubFetch(reply(200, { status: 'success' }));
    await api.get('/public/settings');
    expect(calls[0].init.headers).not.toHaveProperty('Authorization');
  });

  test('query and JSON body', async () => {
    setPage('/admin/dashboard');
    stubFetch(reply(200, { status: 'success' }));
    await api.post('/admin/things', { a: 1 }, { query: { page: 2, q: '', tag: ['x', 'y'] } });
    expect(calls[0].url).toBe('/api/admin/things?page=2&tag=x&tag=y');
    expect(calls[0].init.headers['Content-Type']).toBe('application/json');
    expect(calls[0].init.body).toBe('{"a":1}');
  });
});

describe('401 ends the session of one side', () => {
  const staffKeys = ['admin_token', 'admin_user', 'admin_permissions'];
  const studentKeys = ['student_token', 'student_user'];
  test.each([
    // path, page, side that ends (null: none)
    ['/admin/master/privilege', '/admin/dashboard', 'admin'],
    ['/admin/master/privilege', '/student/dashboard', 'admin'],
    ['/public/settings', '/admin/banks', 'admin'],
    ['/student/exam/start', '/student/dashboard', 'student'],
    ['/auth/admin/login', '/admin/login', null],
    ['/auth/student/login', '/student/login', null],
  ])('%s from %s → %s', async (path, page, side) => {
    setPage(page);
    stubFetch(reply(401, { status: 'fail', message: 'Invalid or expired token' }));
    const err = await api.get(path).catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(401);
    expect(ended).toEqual(side ? [side] : []);
    const gone = side === 'admin' ? staffKeys : side === 'student' ? studentKeys : [];
    for (const k of [...staffKeys, ...studentKeys]) {
      expect(localStorage.getItem(k) === null, k).toBe(gone.includes(k));
    }
  });

  test('403 is an ordinary failure, its bare English refusal said in Indonesian', async () => {
    setPage('/admin/users');
    stubFetch(reply(403, { status: 'fail', message: 'Access denied' }));
    const err = await api.put('/admin/master/settings', {}).catch((e) => e);
    expect(err.message).toBe(FORBIDDEN);
    expect(err.status).toBe(403);
    expect(ended).toEqual([]);
    expect(localStorage.getItem('admin_token')).toBe('STAFF');
  });

  test.each([
    ['Role not found', FORBIDDEN],
    ['Anda tidak memiliki akses ke bank soal ini', 'Anda tidak memiliki akses ke bank soal ini'],
  ])('403 "%s" reads "%s"', async (message, shown) => {
    setPage('/admin/banks');
    stubFetch(reply(403, { status: 'fail', message }));
    const err = await api.get('/admin/banks/3').catch((e) => e);
    expect(err.message).toBe(shown);
  });
});

describe('failures', () => {
  test.each([
    [404, { error: 'Endpoint not found' }, 'Endpoint not found'],
    [500, { success: false, message: 'Gagal memperbarui hak akses', error: 'x' }, 'Gagal memperbarui hak akses'],
    [502, '<html>bad gateway</html>', 'Teks layar'],
    [200, { status: 'fail', message: 'aneh' }, 'aneh'],
  ])('%i %j', async (status, body, message) => {
    setPage('/admin/dashboard');
    stubFetch(reply(status, body));
    const err = await api.get('/admin/x', { fallback: 'Teks layar' }).catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.message).toBe(message);
  });

  test('network failure', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );
    const err = await api.get('/public/settings').catch((e) => e);
    expect(err.status).toBe(0);
    expect(err.message).toMatch(/Tidak dapat terhubung/);
  });
});

describe('downloads', () => {
  test.each([
    [{ 'Content-Disposition': 'attachment; filename="Rekap Nilai.xlsx"' }, 'Rekap Nilai.xlsx'],
    [{}, 'nama-layar.xlsx'],
  ])('%j → %s', async (headers, name) => {
    setPage('/admin/ledger');
    stubFetch(reply(200, 'PK..', headers));
    const saved = [];
    const used = await download('/admin/ledger/export', { filename: 'nama-layar.xlsx', save: (blob, n) => saved.push(n) });
    expect(used).toBe(name);
    expect(saved).toEqual([name]);
  });

  test('a failed download shows the server text', async () => {
    setPage('/admin/ledger');
    stubFetch(reply(404, { status: 'fail', message: 'Data tidak ditemukan' }));
    const err = await download('/admin/ledger/export', { save: () => {} }).catch((e) => e);
    expect(err.message).toBe('Data tidak ditemukan');
  });
});

describe('streams', () => {
  test('chunks, info and the end marker', async () => {
    setPage('/admin/ai-generator');
    const body = new ReadableStream({
      start(c) {
        const enc = new TextEncoder();
        for (const part of [
          ': ping\n\n',
          'event: model_info\ndata: {"model":"m"}\n\n',
          'data: "Ha',
          'lo"\n\n',
          'data: {"chunk":"!"}\n\n',
          'data: [DONE]\n\n',
          'data: "after"\n\n',
        ]) {
          c.enqueue(enc.encode(part));
        }
        c.close();
      },
    });
    stubFetch(() => new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }));
    let text = '';
    const infos = [];
    await stream('/admin/ai/generate', { topic: 'x' }, { onChunk: (t) => (text += t), onInfo: (v) => infos.push(v) });
    expect(text).toBe('Halo!');
    expect(infos).toEqual([{ model: 'm' }]);
    expect(calls[0].init.headers.Authorization).toBe('Bearer STAFF');
  });

  test('a failure: the sentence, with the provider words sent just before it', async () => {
    setPage('/admin/ai-generator');
    const sse = (text) => () => new Response(text, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
    const failures = [];
    const onError = (message, detail) => failures.push([message, detail]);
    stubFetch(
      sse('event:error_detail\ndata:openai error: 401 {"error":"Incorrect API key provided: ***"}\n\nevent:error\ndata:OpenAI menolak API Key (kode 401).\n\n'),
    );
    await stream('/admin/ai/generate', {}, { onError });
    // A server without details: the sentence alone.
    stubFetch(sse('event:error\ndata:Layanan AI belum dikonfigurasi.\n\n'));
    await stream('/admin/ai/generate', {}, { onError });
    expect(failures).toEqual([
      ['OpenAI menolak API Key (kode 401).', 'openai error: 401 {"error":"Incorrect API key provided: ***"}'],
      ['Layanan AI belum dikonfigurasi.', ''],
    ]);
  });

  test('a refused call keeps the detail beside its message', async () => {
    stubFetch(reply(500, { status: 'error', message: 'Layanan OpenAI sedang bermasalah (kode 500).', detail: 'openai error: 500 x' }));
    const e = await api.post('/admin/banks/questions/generate-explanation', {}).catch((err) => err);
    expect([e.message, e.detail]).toEqual(['Layanan OpenAI sedang bermasalah (kode 500).', 'openai error: 500 x']);
    stubFetch(reply(500, { status: 'error', message: 'Gagal' }));
    expect((await api.get('/x').catch((err) => err)).detail).toBe('');
  });
});
