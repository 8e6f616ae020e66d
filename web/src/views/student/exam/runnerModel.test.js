// @vitest-environment jsdom
import { describe, it, expect, beforeEach, vi, afterEach } from 'vitest';
import {
  isAnswered,
  isStatementForm,
  loadCopy,
  saveCopy,
  mergeAnswers,
  nextTime,
  isLater,
  overtakenNumbers,
  takeServerAnswers,
  notTakenNotice,
  overtakenNotice,
  restoredNotice,
  numbersText,
  syncItems,
  sortingOrder,
  formatClock,
  clampFontSize,
  syncIntervalSeconds,
  maxAudioPlays,
  nextBroadcast,
  visibleBroadcast,
  copyKey,
  createCountdown,
} from './runnerModel.js';

const opts = (...ids) => ids.map((id) => ({ id, text: `o${id}`, pair_text: '' }));

describe('isAnswered', () => {
  const cases = [
    ['choice chosen', { type: 'multiple_choice', options: opts(1, 2) }, { option_id: 2 }, true],
    ['choice blank', { type: 'weighted_choice', options: opts(1) }, { option_id: null }, false],
    ['complex with one', { type: 'complex_multiple_choice', options: opts(1, 2) }, { essay_text: '[1]' }, true],
    ['complex emptied', { type: 'complex_multiple_choice', options: opts(1, 2) }, { essay_text: '[]' }, false],
    ['short answer blanks', { type: 'short_answer', options: [] }, { essay_text: '   ' }, false],
    ['essay typed', { type: 'essay', options: [] }, { essay_text: 'x' }, true],
    ['statements, all given', { type: 'true_false', statement_form: true, options: opts(1, 2) }, { essay_text: '{"1":"benar","2":"salah"}' }, true],
    ['statements, one missing', { type: 'agree_disagree', statement_form: true, options: opts(1, 2) }, { essay_text: '{"1":"setuju"}' }, false],
    ['single true/false', { type: 'true_false', options: opts(1, 2) }, { option_id: 1 }, true],
    ['matching, every row', { type: 'matching', options: opts(1, 2) }, { essay_text: '{"1":"a","2":"b"}' }, true],
    ['matching, a row open', { type: 'matching', options: opts(1, 2) }, { essay_text: '{"1":"a","2":""}' }, false],
    ['sorting touched', { type: 'sorting', options: opts(1, 2) }, { essay_text: '[2,1]' }, true],
    ['sorting untouched', { type: 'sorting', options: opts(1, 2) }, { essay_text: null }, false],
    ['unreadable text', { type: 'complex_multiple_choice', options: opts(1) }, { essay_text: '{' }, false],
  ];
  it.each(cases)('%s', (_, q, a, expected) => {
    expect(isAnswered(q, { option_id: null, essay_text: null, is_doubtful: false, ...a })).toBe(expected);
  });

  it('knows statement form by the flag or by pair texts', () => {
    expect(isStatementForm({ type: 'true_false', statement_form: true, options: [] })).toBe(true);
    expect(isStatementForm({ type: 'true_false', options: [{ id: 1, pair_text: 'benar' }] })).toBe(true);
    expect(isStatementForm({ type: 'true_false', options: opts(1, 2) })).toBe(false);
    expect(isStatementForm({ type: 'multiple_choice', statement_form: true, options: [] })).toBe(false);
  });
});

describe('local copy', () => {
  beforeEach(() => localStorage.clear());

  it('comes back for the same start and is dropped after a reset', () => {
    saveCopy(7, { answers: { 1: { option_id: 3 } }, index: 2, started_at: '2026-01-05T08:00:00+07:00' });
    const copy = loadCopy(7, '2026-01-05T08:00:00+07:00');
    expect(copy.index).toBe(2);
    expect(copy.answers['1'].option_id).toBe(3);
    expect(copy.time).toBeGreaterThan(0);
    // The proctor wiped the attempt: a new start time; the old copy is gone.
    expect(loadCopy(7, '2026-01-05T09:00:00+07:00')).toBeNull();
    expect(localStorage.getItem(copyKey(7))).toBeNull();
  });

  it('survives damage', () => {
    localStorage.setItem(copyKey(8), '{not json');
    expect(loadCopy(8, null)).toBeNull();
  });

  it('overlays the server answers and yields sync items', () => {
    const questions = [
      { id: 1, selected_option_id: 11, essay_answer: null, is_doubtful: true },
      { id: 2, selected_option_id: null, essay_answer: 'server', is_doubtful: false },
    ];
    const answers = mergeAnswers(questions, { 2: { essay_text: 'lokal', is_doubtful: true } });
    expect(answers['1']).toEqual({ option_id: 11, essay_text: null, is_doubtful: true, revision: 0, epoch: 0 });
    expect(answers['2']).toEqual({ option_id: null, essay_text: 'lokal', is_doubtful: true });
    expect(syncItems(answers, new Set(['2']))).toEqual([{ question_id: 2, option_id: null, essay_text: 'lokal', is_doubtful: true }]);
    expect(syncItems(answers)).toHaveLength(2);
  });

  it('keeps per question the answer given last, epoch before revision, and says which of its own it lost', () => {
    const questions = [
      // Another phone loaded later (epoch 7) and changed question 1 once ...
      { id: 1, selected_option_id: 11, essay_answer: null, is_doubtful: false, revision: 1, epoch: 7 },
      // ... while this device's offline changes of questions 1 and 2 (epoch 5, many
      // revisions) never reached the server; question 2 nobody touched since.
      { id: 2, selected_option_id: 21, essay_answer: null, is_doubtful: false, revision: 2, epoch: 5 },
      { id: 3, selected_option_id: 31, essay_answer: null, is_doubtful: false, revision: 1, epoch: 5 },
    ];
    const local = {
      1: { option_id: 12, essay_text: null, is_doubtful: false, revision: 9, epoch: 5 },
      2: { option_id: 22, essay_text: null, is_doubtful: false, revision: 4, epoch: 5 },
      3: { option_id: 31, essay_text: null, is_doubtful: false, revision: 1, epoch: 5 },
    };
    const answers = mergeAnswers(questions, local);
    expect(answers['1']).toMatchObject({ option_id: 11, revision: 1, epoch: 7 });
    expect(answers['2']).toMatchObject({ option_id: 22, revision: 4, epoch: 5 });
    expect(answers['3']).toMatchObject({ option_id: 31, revision: 1, epoch: 5 });
    expect(overtakenNumbers(questions, local)).toEqual([1]);
    expect(overtakenNotice([1])).toBe('Jawaban soal 1 di perangkat ini diganti dengan jawaban yang diberikan lebih akhir di tab atau perangkat lain.');
    expect(syncItems(answers, ['2'])).toEqual([{ question_id: 2, option_id: 22, essay_text: null, is_doubtful: false, revision: 4, epoch: 5 }]);
  });
});

describe('what a copy sends', () => {
  it('leaves out the questions this device never changed, so they change nothing at the server', () => {
    const answers = {
      // Never touched here, blank: another device or tab may hold its answer.
      1: { option_id: null, essay_text: null, is_doubtful: false, revision: 0 },
      2: { option_id: null, essay_text: null, is_doubtful: false },
      // Taken back on this device: a change like any other.
      3: { option_id: null, essay_text: null, is_doubtful: false, revision: 3 },
      // The server's answer as the load showed it: its own revision, no news to it.
      4: { option_id: 41, essay_text: null, is_doubtful: false, revision: 2 },
      // A copy written before revisions were kept: sent without one, it only
      // fills a question no device answered.
      5: { option_id: null, essay_text: '[2,1]', is_doubtful: false },
      6: { option_id: null, essay_text: '[]', is_doubtful: false, revision: 0 },
    };
    expect(syncItems(answers)).toEqual([
      { question_id: 3, option_id: null, essay_text: null, is_doubtful: false, revision: 3 },
      { question_id: 4, option_id: 41, essay_text: null, is_doubtful: false, revision: 2 },
      { question_id: 5, option_id: null, essay_text: '[2,1]', is_doubtful: false },
    ]);
    expect(syncItems(answers, ['1', '2'])).toEqual([]);
  });

  it('gives every change after the answer shown and after everything before its load', () => {
    const answers = mergeAnswers([{ id: 1, selected_option_id: null, essay_answer: null, is_doubtful: false, revision: 0 }], null);
    expect(syncItems(answers)).toEqual([]);
    answers['1'] = { ...answers['1'], option_id: 12, ...nextTime(answers['1'], 3) };
    expect(syncItems(answers)).toEqual([{ question_id: 1, option_id: 12, essay_text: null, is_doubtful: false, revision: 1, epoch: 3 }]);
    // Changed again on the same page: the revision counts on.
    expect(nextTime(answers['1'], 3)).toEqual({ epoch: 3, revision: 2 });
    // An answer shown from a later load (another tab's) is answered over in its epoch.
    expect(nextTime({ revision: 4, epoch: 9 }, 3)).toEqual({ epoch: 9, revision: 5 });
    expect(nextTime(undefined, 0)).toEqual({ epoch: 0, revision: 1 });
  });
});

describe('the order of answers across devices and tabs', () => {
  const given = (answer, load) => ({ ...answer, ...nextTime(answer, load) });

  it('lets the later answer win whatever the number of changes before it', () => {
    const server = { option_id: 1, revision: 2, epoch: 1 };
    // Phone A (load 2) changes the question three times offline; phone B loads
    // after A's device was reset (load 3) and changes it once.
    let a = given(server, 2);
    a = given(a, 2);
    a = given(a, 2);
    const b = given(server, 3);
    expect(a).toMatchObject({ epoch: 2, revision: 3 });
    expect(isLater(b, a)).toBe(true);
    // A question B never touched: A's offline answer is still later than the server's.
    expect(isLater(given(server, 2), server)).toBe(true);
    // Two tabs: the older tab (load 4) changes a question after it saw the newer
    // tab's (load 5) answer: given over it, it wins.
    const newerTab = given(server, 5);
    const olderTabOver = given(newerTab, 4);
    expect(isLater(olderTabOver, newerTab)).toBe(true);
    // A stale retry of the page's own earlier change loses to its later one.
    expect(isLater(given(server, 4), given(given(server, 4), 4))).toBe(false);
  });
});

describe('items the server did not take', () => {
  const questions = [{ id: 10 }, { id: 20 }, { id: 30 }, { id: 40 }];

  it("shows the server's answer of each and says why, by question number", () => {
    const answers = {
      10: { option_id: 1, essay_text: null, is_doubtful: false, revision: 3, epoch: 2 },
      20: { option_id: null, essay_text: '[7,8,9]', is_doubtful: false, revision: 1, epoch: 2 },
      30: { option_id: null, essay_text: '[5,6]', is_doubtful: true, revision: 2, epoch: 2 },
      40: { option_id: 4, essay_text: null, is_doubtful: false, revision: 1, epoch: 2 },
    };
    const notTaken = [
      { question_id: 10, reason: 'newer', answer: { option_id: 2, essay_text: null, is_doubtful: false, revision: 1, epoch: 3 } },
      { question_id: 20, reason: 'unreadable', answer: { option_id: null, essay_text: null, is_doubtful: false, revision: 0, epoch: 0 } },
      { question_id: 30, reason: 'trimmed', answer: { option_id: null, essay_text: '[6]', is_doubtful: true, revision: 2, epoch: 2 } },
      // Not a question of this page: nothing to show.
      { question_id: 99, reason: 'outside', answer: null },
    ];
    const byReason = takeServerAnswers(answers, questions, notTaken);
    expect(byReason).toEqual({ newer: [1], unreadable: [2], trimmed: [3] });
    expect(answers['10']).toEqual({ option_id: 2, essay_text: null, is_doubtful: false, revision: 1, epoch: 3 });
    expect(answers['20']).toMatchObject({ essay_text: null, revision: 0, epoch: 0 });
    expect(answers['30']).toMatchObject({ essay_text: '[6]', revision: 2 });
    expect(answers['40']).toMatchObject({ option_id: 4 }); // taken: left as it is
    // The server's answer is no change of this page: sent again, it says nothing new.
    expect(syncItems(answers, ['10'])).toEqual([{ question_id: 10, option_id: 2, essay_text: null, is_doubtful: false, revision: 1, epoch: 3 }]);
    const text = notTakenNotice(byReason);
    expect(text).toContain('Jawaban soal 1 diganti dengan jawaban yang tersimpan di server');
    expect(text).toContain('Jawaban soal 2 tidak dapat disimpan karena soalnya diubah guru');
    expect(text).toContain('Jawaban soal 3 disesuaikan dengan soal yang diubah guru');
  });

  it('keeps a change the student made while the reply was on its way, to be sent next', () => {
    const answers = {
      10: { option_id: 1, essay_text: null, is_doubtful: false, revision: 3, epoch: 2 },
      30: { option_id: null, essay_text: '[6,5]', is_doubtful: false, revision: 4, epoch: 2 },
    };
    const notTaken = [
      { question_id: 10, reason: 'newer', answer: { option_id: 2, essay_text: null, is_doubtful: false, revision: 1, epoch: 3 } },
      { question_id: 30, reason: 'trimmed', answer: { option_id: null, essay_text: '[6]', is_doubtful: false, revision: 3, epoch: 2 } },
    ];
    // Question 30 was changed again after the sync went out.
    const byReason = takeServerAnswers(answers, questions, notTaken, new Map([['30', 5]]));
    expect(byReason).toEqual({ newer: [1] });
    expect(answers['10']).toMatchObject({ option_id: 2, epoch: 3 });
    expect(answers['30']).toEqual({ option_id: null, essay_text: '[6,5]', is_doubtful: false, revision: 4, epoch: 2 });
  });

  it('says that the exam was opened in a newer tab, and how to go on, when the kept answer is of a later load', () => {
    // This page loaded at epoch 4; another tab of the phone loaded at 5 and
    // answered question 1; this page changed it afterwards, given at epoch 4.
    const answers = {
      10: { option_id: 1, essay_text: null, is_doubtful: false, revision: 2, epoch: 4 },
      20: { option_id: 3, essay_text: null, is_doubtful: false, revision: 1, epoch: 4 },
    };
    const notTaken = [
      { question_id: 10, reason: 'newer_load', answer: { option_id: 2, essay_text: null, is_doubtful: false, revision: 1, epoch: 5 } },
      // Of a load not after this page's (an answer of its own copy's older load): no newer tab.
      { question_id: 20, reason: 'newer_load', answer: { option_id: 4, essay_text: null, is_doubtful: false, revision: 1, epoch: 3 } },
    ];
    const byReason = takeServerAnswers(answers, questions, notTaken, new Map(), 4);
    expect(byReason).toEqual({ newer_load: [1], newer: [2] });
    expect(answers['10']).toMatchObject({ option_id: 2, revision: 1, epoch: 5 });
    const text = notTakenNotice(byReason);
    expect(text).toContain('Ujian ini sudah dibuka di tab lain yang lebih baru, jadi jawaban soal 1 dari tab ini tidak dipakai');
    expect(text).toContain('Lanjutkan ujian di tab yang terakhir dibuka dan tutup tab ini, atau muat ulang halaman ini');
    // The answer of the newer tab is not said to be given later than this tab's change.
    expect(text).not.toMatch(/soal 1[^.]*lebih akhir/);
    expect(text).toContain('Jawaban soal 2 diganti dengan jawaban yang tersimpan di server');
  });

  it('names several questions in one sentence, and says nothing when all were taken', () => {
    expect(numbersText([5, 2, 3])).toBe('2, 3 dan 5');
    expect(numbersText([4])).toBe('4');
    expect(notTakenNotice({ newer: [4, 2] })).toBe(
      'Jawaban soal 2 dan 4 diganti dengan jawaban yang tersimpan di server, yang diberikan lebih akhir di tab atau perangkat lain.',
    );
    expect(notTakenNotice({})).toBe('');
    expect(takeServerAnswers({}, questions, undefined)).toEqual({});
  });

  it('says what a restore took back', () => {
    expect(restoredNotice([2, 6])).toBe(
      'Data ujian dipulihkan dari cadangan oleh admin sekolah. Jawaban soal 2 dan 6 kembali seperti di cadangan; periksa kembali jawaban itu.',
    );
    expect(restoredNotice([])).toBe('Data ujian dipulihkan dari cadangan oleh admin sekolah. Jawaban Anda tidak berubah.');
  });
});

describe('createCountdown', () => {
  afterEach(() => vi.restoreAllMocks());

  it("runs on the clock it is given, from the server's seconds", () => {
    let t = 5000;
    const c = createCountdown(() => t);
    c.set(60);
    expect(c.left()).toBe(60);
    t += 29_500;
    expect(c.left()).toBe(31);
    c.set(10); // a reply: extra time, or the server's own count
    expect(c.left()).toBe(10);
    t += 10_000;
    expect(c.left()).toBe(0);
    t += 5_000;
    expect(c.left()).toBe(0);
    c.set(Number.NaN); // an unreadable reply changes nothing
    expect(c.left()).toBe(0);
  });

  it('keeps running when the wall clock jumps', () => {
    const c = createCountdown();
    c.set(60);
    const wall = Date.now();
    vi.spyOn(Date, 'now').mockReturnValue(wall + 10 * 60_000);
    expect(c.left()).toBeGreaterThanOrEqual(59);
    vi.spyOn(Date, 'now').mockReturnValue(wall - 10 * 60_000);
    expect(c.left()).toBeLessThanOrEqual(60);
  });
});

describe('small rules', () => {
  it('keeps a saved sorting order only when it names the same options', () => {
    const q = { options: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] };
    expect(sortingOrder(q, { essay_text: '["c","a","b"]' })).toEqual(['c', 'a', 'b']);
    expect(sortingOrder(q, { essay_text: '["c","a"]' })).toEqual(['a', 'b', 'c']);
    expect(sortingOrder(q, null)).toEqual(['a', 'b', 'c']);
  });

  it('formats the clock and bounds the font size and intervals', () => {
    expect(formatClock(3725)).toBe('01:02:05');
    expect(formatClock(-4)).toBe('00:00:00');
    expect(clampFontSize(30)).toBe(24);
    expect(clampFontSize('12')).toBe(14);
    expect(clampFontSize('x')).toBe(16);
    expect(syncIntervalSeconds({ cbt_sync_interval: '30' })).toBe(30);
    expect(syncIntervalSeconds({ cbt_sync_interval: '1' })).toBe(5);
    expect(syncIntervalSeconds({})).toBe(30);
    expect(maxAudioPlays({ cbt_max_audio_plays: '2' })).toBe(2);
    expect(maxAudioPlays({ cbt_max_audio_plays: '0' })).toBe(0);
  });

  it('shows an announcement for its duration from when it was first seen', () => {
    const at = (t) => Date.parse(`2026-01-05T08:00:${t}+07:00`);
    const b = { id: 'bc_1_1', duration_seconds: 10, created_at: '2026-01-05T08:00:00+07:00', expires_at: '2026-01-05T08:00:10+07:00' };
    // Seen 4 s after it was sent: shown until 14 s, even after the server stopped sending it at 10 s.
    let s = nextBroadcast(null, { broadcast: b, server_time: '2026-01-05T08:00:04+07:00' }, at('04'));
    expect(visibleBroadcast(s, at('04'))).toBe(b);
    s = nextBroadcast(s, { broadcast: b }, at('07'));
    expect(s.seen[b.id]).toBe(at('04'));
    s = nextBroadcast(s, { broadcast: null, server_time: '2026-01-05T08:00:11+07:00' }, at('11'));
    expect(visibleBroadcast(s, at('13'))).toBe(b);
    expect(visibleBroadcast(s, at('14'))).toBeNull();
    // Withdrawn: gone while the server's time is before its end (or unknown).
    s = nextBroadcast(null, { broadcast: b }, at('02'));
    expect(visibleBroadcast(nextBroadcast(s, { broadcast: null, server_time: '2026-01-05T08:00:05+07:00' }, at('05')), at('05'))).toBeNull();
    expect(visibleBroadcast(nextBroadcast(s, { broadcast: null }, at('05')), at('05'))).toBeNull();
    // A newer one replaces it; a wrong browser clock changes nothing.
    const newer = { ...b, id: 'bc_1_2', duration_seconds: 0 };
    s = nextBroadcast(s, { broadcast: newer }, at('30'));
    expect(visibleBroadcast(s, at('44'))).toBe(newer);
    expect(visibleBroadcast(s, at('45'))).toBeNull();
    expect(visibleBroadcast(nextBroadcast(null, { broadcast: null }))).toBeNull();
  });

  it('keeps the text of an announcement that later replies name by its id alone', () => {
    const at = (t) => Date.parse(`2026-01-05T08:00:${t}+07:00`);
    const b = { id: 'bc_1_1', title: 'Perhatian', message: 'Sisa 10 menit', duration_seconds: 60, expires_at: '2026-01-05T08:01:00+07:00' };
    let s = nextBroadcast(null, { broadcast: b }, at('01'));
    s = nextBroadcast(s, { broadcast: { id: 'bc_1_1' } }, at('04'));
    expect(visibleBroadcast(s, at('04'))).toBe(b);
    expect(s.seen[b.id]).toBe(at('01'));
    // An id alone for one this browser does not hold changes nothing; the
    // next reply brings its text.
    expect(nextBroadcast(s, { broadcast: { id: 'bc_1_2' } }, at('07')).message).toBe(b);
    expect(nextBroadcast(null, { broadcast: { id: 'bc_1_2' } }, at('07')).message).toBeNull();
  });
});
