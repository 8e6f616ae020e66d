// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import {
  fetchResults,
  fetchSessionReview,
  rescoreSession,
  fetchItemAnalysis,
  fetchEssayAnswers,
  saveGrade,
  gradeWithAI,
  gradeBatch,
  fetchRemedialCandidates,
  generateRemedial,
} from './analytics.js';
import { fetchDiagnostic, generateRemedialPackage, UNREADABLE_ANSWER } from './ai.js';

let calls;
let replies;
function stubFetch(...answers) {
  replies = answers;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      calls.push({ url, method: init.method, body: init.body ? JSON.parse(init.body) : undefined, headers: init.headers });
      const [status, body] = replies.length > 1 ? replies.shift() : replies[0];
      return new Response(JSON.stringify(body), { status });
    }),
  );
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('admin_token', 'T');
  window.history.replaceState({}, '', '/admin/analytics');
  calls = [];
});

describe('results and review', () => {
  test('paths, staff token and payloads', async () => {
    stubFetch(
      [200, { status: 'success', message: 'Results fetched', data: [{ session_id: 3, total_score: 80 }], rank_rule: 'Peringkat: aturan.' }],
      [200, { status: 'success', message: 'Session review data fetched', data: { session_id: 3, total_score: 80 } }],
      [200, { status: 'success', message: 'Score recalculated', data: { new_total: 72.5 } }],
    );
    expect(await fetchResults(7)).toEqual({ rows: [{ session_id: 3, total_score: 80 }], rankRule: 'Peringkat: aturan.' });
    const review = await fetchSessionReview(3);
    expect(review.items).toEqual([]); // a review without items reads as an empty list
    expect(await rescoreSession(3)).toBe(72.5);
    expect(calls.map((c) => `${c.method} ${c.url}`)).toEqual([
      'GET /api/admin/analytics/results/7',
      'GET /api/admin/analytics/results/session/3',
      'POST /api/admin/analytics/results/3/update',
    ]);
    expect(calls[2].body).toBeUndefined();
    expect(calls[0].headers.Authorization).toBe('Bearer T');
  });

  test('a list that is not a list reads as empty; refusals carry the server text', async () => {
    stubFetch([200, { status: 'success', data: null }]);
    expect(await fetchResults(1)).toEqual({ rows: [], rankRule: '' });
    stubFetch([403, { status: 'fail', message: 'Anda tidak memiliki wewenang untuk mengoreksi jadwal ini.' }]);
    const err = await fetchSessionReview(1).catch((e) => e);
    expect(err.status).toBe(403);
    expect(err.message).toBe('Anda tidak memiliki wewenang untuk mengoreksi jadwal ini.');
  });

  test('item analysis fills missing parts', async () => {
    stubFetch([200, { status: 'success', data: { metadata: { schedule_id: 4 } } }]);
    expect(await fetchItemAnalysis(4)).toEqual({ metadata: { schedule_id: 4 }, stats: {}, items: [] });
    expect(calls[0].url).toBe('/api/admin/analytics/item-analysis/4');
  });
});

describe('grading', () => {
  test('a hand grade sends only what is given', async () => {
    stubFetch([200, { status: 'success', message: 'Grade saved successfully' }]);
    await saveGrade(11, { questionId: '5', score: '7.5', feedback: '' });
    expect(calls[0].url).toBe('/api/admin/analytics/grading/11/score');
    expect(calls[0].body).toEqual({ question_id: 5, score: 7.5 });
    await saveGrade(11, { questionId: 5, score: 3, feedback: 'Kurang lengkap', matchedPoints: [], missedPoints: ['a'], confidence: 'high' });
    expect(calls[1].body).toEqual({
      question_id: 5,
      score: 3,
      feedback: 'Kurang lengkap',
      matched_points: [],
      missed_points: ['a'],
      confidence: 'high',
    });
  });

  test('AI grading of one answer with auto-save', async () => {
    const result = { score: 8, max_score: 10, percentage: 80, reason: 'Baik', matched_points: ['x'], missed_points: [], confidence: 'high' };
    stubFetch([200, { status: 'success', message: 'AI Grade generated', data: result }]);
    expect(await gradeWithAI(11, { questionId: 5, question: 'Q', key: 'K', studentAnswer: 'A', maxScore: 10, autoSave: true })).toEqual(result);
    expect(calls[0].url).toBe('/api/admin/analytics/grading/11/ai');
    expect(calls[0].body).toEqual({ question_id: 5, question: 'Q', key: 'K', student_answer: 'A', max_score: 10, auto_save: true, overwrite: false });
  });

  test('batch with and without a question filter', async () => {
    const data = [
      { session_id: 1, question_id: 5, result: { score: 4 } },
      { session_id: 2, question_id: 5, result: null, error: 'timeout' },
    ];
    stubFetch([200, { status: 'success', message: 'Berhasil mengoreksi 2 jawaban uraian secara otomatis', data }]);
    const out = await gradeBatch(9, 5);
    expect(out).toEqual({ message: 'Berhasil mengoreksi 2 jawaban uraian secara otomatis', results: data });
    expect(calls[0].url).toBe('/api/admin/analytics/grading/9/ai-batch');
    expect(calls[0].body).toEqual({ question_id: 5 });
    await gradeBatch(9, 0);
    expect(calls[1].body).toEqual({ question_id: null });
  });

  // The server names a model's unreadable answer by the sentence of its use;
  // the screens say it in Indonesian with what to do, other failures as sent.
  test.each([
    ['diagnostic', () => fetchDiagnostic(9), 'gagal membaca output JSON laporan AI'],
    ['remedial draft', () => generateRemedialPackage(9, 5), 'gagal memproses JSON soal remedial'],
    ['essay grade', () => gradeWithAI(11, { questionId: 5, question: 'Q' }), 'failed to parse AI JSON response'],
  ])('an unreadable model answer of the %s', async (_, call, sentence) => {
    stubFetch([500, { status: 'error', message: sentence }]);
    await expect(call()).rejects.toThrow(UNREADABLE_ANSWER);
    stubFetch([500, { status: 'error', message: 'all models failed or no valid models' }]);
    await expect(call()).rejects.toThrow('all models failed or no valid models');
  });

  test('an unreadable answer in a batch result', async () => {
    stubFetch([200, { status: 'success', message: 'ok', data: [{ session_id: 1, question_id: 5, result: null, error: 'failed to parse AI JSON response' }] }]);
    expect((await gradeBatch(9)).results[0].error).toBe(UNREADABLE_ANSWER);
  });

  test('grouped answers: an object keyed by question id', async () => {
    stubFetch([200, { status: 'success', data: { 5: [{ session_id: 1 }] } }]);
    expect(await fetchEssayAnswers(9)).toEqual({ 5: [{ session_id: 1 }] });
    stubFetch([200, { status: 'success', data: [] }]);
    expect(await fetchEssayAnswers(9)).toEqual({});
  });
});

describe('remedial', () => {
  test('candidates and generation, passing grade only when given', async () => {
    stubFetch(
      [200, { status: 'success', message: 'Berhasil mengambil data', data: [{ schedule_id: 3, failed_count: 2 }] }],
      [200, { status: 'success', message: 'Jadwal remedial berhasil dibuat dan dialokasikan' }],
    );
    expect(await fetchRemedialCandidates()).toEqual([{ schedule_id: 3, failed_count: 2 }]);
    expect(await generateRemedial({ sourceScheduleId: '3', start: '2030-01-05T07:30', end: '2030-01-05T09:30', passingGrade: '' })).toBe(
      'Jadwal remedial berhasil dibuat dan dialokasikan',
    );
    expect(calls[1].url).toBe('/api/admin/remedial/generate');
    expect(calls[1].body).toEqual({ source_schedule_id: 3, start_datetime: '2030-01-05T07:30', end_datetime: '2030-01-05T09:30' });
    await generateRemedial({ sourceScheduleId: 3, start: 'a', end: 'b', passingGrade: 0 });
    expect(calls[2].body.passing_grade).toBe(0);
  });

  test('the bare failure objects show their texts', async () => {
    stubFetch([500, { status: 'error', message: 'tidak ada siswa yang tidak tuntas pada jadwal ini' }]);
    const err = await generateRemedial({ sourceScheduleId: 3, start: 'a', end: 'b' }).catch((e) => e);
    expect(err.message).toBe('tidak ada siswa yang tidak tuntas pada jadwal ini');
    stubFetch([500, { status: 'error', message: 'Gagal mengambil data jadwal remedial', error: 'db down' }]);
    expect((await fetchRemedialCandidates().catch((e) => e)).message).toBe('Gagal mengambil data jadwal remedial');
    stubFetch([400, { status: 'error', message: 'Data tidak valid', error: 'waktu selesai harus setelah waktu mulai' }]);
    const bad = await generateRemedial({ sourceScheduleId: 3, start: 'a', end: 'b' }).catch((e) => e);
    expect(bad.status).toBe(400);
    expect(bad.body.error).toBe('waktu selesai harus setelah waktu mulai');
  });
});
