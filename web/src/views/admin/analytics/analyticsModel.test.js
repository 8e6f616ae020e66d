import { describe, expect, it } from 'vitest';
import {
  scoreScale,
  isIrtSchedule,
  passState,
  rankResults,
  formatScore,
  filterResults,
  classNames,
  histogram,
  passingPosition,
  checkGrade,
  describeAnswer,
  parseIrtReport,
  labelCounts,
  scatterPoints,
  recommendationTone,
  optionBars,
  scoredOfTakers,
  previewHtml,
  distributionBars,
  essayQuestions,
  rubricText,
  batchOutcome,
  batchNoteText,
  namedBatchFailures,
  checkRemedialForm,
  remedialFailure,
} from './analyticsModel.js';

describe('scale of a schedule', () => {
  const calibrated = JSON.stringify({ items: { 1: { question_id: 1 } } });
  it.each([
    [{ scoring_system: 'classical', irt_scale: 'utbk_800', irt_report: calibrated }, 0, 100],
    [{ scoring_system: 'IRT_2PL', irt_scale: 'UTBK_800', irt_report: calibrated }, 200, 800],
    [{ scoring_system: 'irt_2pl', irt_scale: 'utbk_800', irt_report: '{}' }, 0, 100],
    [{ scoring_system: 'irt_3pl', irt_scale: 'anbk_1000', irt_report: calibrated }, 0, 1000],
    [{ scoring_system: 'irt_1pl', irt_scale: '', irt_report: calibrated }, 0, 100],
    [{ scoring_system: 'irt_1pl', irt_scale: 'lainnya', irt_report: calibrated }, 0, 100],
    [null, 0, 100],
  ])('%j reports on %d..%d', (schedule, min, max) => {
    expect(scoreScale(schedule)).toMatchObject({ min, max });
  });
  it('only the three logistic models are IRT', () => {
    expect(isIrtSchedule({ scoring_system: 'irt_2pl' })).toBe(true);
    expect(isIrtSchedule({ scoring_system: 'irt_4pl' })).toBe(false);
    expect(isIrtSchedule({})).toBe(false);
  });
});

describe('results list', () => {
  const rows = [
    { session_id: 1, student_name: 'Ani', student_code: 'A01', group_name: 'XII IPA 1', total_score: 90, status: 'finished', rank: 1 },
    { session_id: 2, student_name: 'Budi', student_code: 'B02', group_name: 'XII IPA 2', total_score: 90, status: 'finished', rank: 2 },
    { session_id: 3, student_name: 'Cici', student_code: 'C03', group_name: 'XII IPA 1', total_score: 74.99, status: 'finished', rank: 3 },
    { session_id: 4, student_name: 'Dodi', student_code: 'D04', group_name: '-', total_score: null, status: 'ongoing', rank: null },
    { session_id: 5, student_name: 'Eka', student_code: 'E05', group_name: '-', total_score: 0, status: 'absent', rank: 4 },
  ];

  it("shows the server's ranks, as in the workbook: equal totals never share one; a running session has no total and no rank", () => {
    expect(rankResults(rows).map((r) => [r.session_id, r.rank])).toEqual([
      [1, 1],
      [2, 2],
      [3, 3],
      [4, '-'],
      [5, 4],
    ]);
    expect(formatScore(rows[3].total_score)).toBe('-');
  });

  it.each([
    [{ search: 'ani' }, [1]],
    [{ search: ' b02 ' }, [2]],
    [{ group: 'XII IPA 1' }, [1, 3]],
    [{ status: 'ongoing' }, [4]],
    [{ group: 'XII IPA 1', status: 'finished', search: 'c' }, [3]],
    [{}, [1, 2, 3, 4, 5]],
  ])('filter %j', (f, ids) => {
    expect(filterResults(rows, f).map((r) => r.session_id)).toEqual(ids);
  });

  it('class choices leave out the "-" of students without a class', () => {
    expect(classNames(rows)).toEqual(['XII IPA 1', 'XII IPA 2']);
  });

  it.each([
    [{ status: 'finished', total_score: 75 }, 75, 'pass'],
    [{ status: 'finished', total_score: 74.99 }, 75, 'remedial'],
    [{ status: 'ongoing', total_score: 99 }, 75, ''],
    [{ status: 'finished', total_score: 500 }, 450, 'pass'],
    [{ status: 'finished', total_score: 80 }, null, ''],
  ])('%j with passing grade %d is %s', (row, g, state) => {
    expect(passState(row, g)).toBe(state);
  });
});

describe('histogram', () => {
  const scale = { min: 0, max: 100 };
  it('counts finished totals, the top bound in the last part, out-of-range at the ends', () => {
    const parts = histogram(
      [
        { status: 'finished', total_score: 0 },
        { status: 'finished', total_score: 9.99 },
        { status: 'finished', total_score: 10 },
        { status: 'finished', total_score: 100 },
        { status: 'finished', total_score: 130 },
        { status: 'ongoing', total_score: 50 },
      ],
      scale,
      10,
    );
    expect(parts.map((p) => p.count)).toEqual([2, 1, 0, 0, 0, 0, 0, 0, 0, 2]);
    expect(parts[0].label).toBe('0–10');
  });
  it('works on the 200..800 scale', () => {
    const parts = histogram([{ status: 'finished', total_score: 500 }], { min: 200, max: 800 }, 10);
    expect(parts[5].count).toBe(1);
    expect(parts[5].from).toBe(500);
  });
  it.each([
    [75, { min: 0, max: 100 }, 7],
    [0, { min: 0, max: 100 }, -0.5],
    [500, { min: 200, max: 800 }, 4.5],
    [120, { min: 0, max: 100 }, null],
  ])('passing grade %d sits at %s on the category axis', (g, s, pos) => {
    expect(passingPosition(g, s, 10)).toBe(pos);
  });
});

describe('answer sheet', () => {
  it.each([
    [7.5, 10, { score: 7.5 }],
    [10, 10, { score: 10 }],
    [12, 0, { score: 12 }],
    [15, 10, { error: 'Nilai melebihi nilai maksimal soal ini (10).' }],
    [2.75, 2.5, { error: 'Nilai melebihi nilai maksimal soal ini (2,5).' }],
    [-3, 10, { error: 'Nilai tidak boleh kurang dari 0.' }],
    ['x', 10, { error: 'Nilai harus berupa angka.' }],
    ['', 10, { error: 'Isi nilai terlebih dahulu.' }],
  ])('grade %s on a maximum of %s', (s, w, out) => {
    expect(checkGrade(s, w)).toEqual(out);
  });

  const opts = [
    { id: 11, option_text: '<p>Jakarta</p>', pair_text: '' },
    { id: 12, option_text: 'Bandung', pair_text: '' },
  ];
  it.each([
    [{ type: 'multiple_choice', options: opts, selected_option_id: 12 }, ['B. Bandung']],
    [{ type: 'complex_multiple_choice', options: opts, essay_answer: '[11,12]' }, ['A. Jakarta', 'B. Bandung']],
    [{ type: 'sorting', options: opts, essay_answer: '[12,11]' }, ['1. Bandung', '2. Jakarta']],
    [{ type: 'matching', options: opts, essay_answer: '{"11":"Ibu kota"}' }, ['Jakarta → Ibu kota']],
    [{ type: 'true_false', options: opts, essay_answer: '{"11":"benar","12":"salah"}' }, ['Jakarta: benar', 'Bandung: salah']],
    [{ type: 'essay', options: [], essay_answer: 'Fotosintesis…' }, ['Fotosintesis…']],
    [{ type: 'essay', options: [], essay_answer: '  ' }, []],
    [{ type: 'complex_multiple_choice', options: opts, essay_answer: 'rusak' }, []],
    [{ type: 'multiple_choice', options: opts, selected_option_id: null }, []],
  ])('%j reads as %j', (item, lines) => {
    expect(describeAnswer(item)).toEqual(lines);
  });
});

describe('IRT report', () => {
  const text = JSON.stringify({
    scoring_system: 'irt_2pl',
    scale: 'standard_100',
    item_count: 2,
    participant_count: 4,
    mean_theta: 0.012,
    sd_theta: 0.873,
    items: {
      12: { question_id: 12, difficulty: 0, discrimination: 1.2, pseudo_guessing: 0, correct_count: 2, total_takers: 4, prop_correct: 0.5 },
      3: { question_id: 3, difficulty: -3, discrimination: 1, pseudo_guessing: 0, correct_count: 4, total_takers: 4, prop_correct: 0.98 },
    },
    calibrated_at: '2030-01-05T10:00:00.123+07:00',
  });
  it('reads the stored text, items by question id', () => {
    const r = parseIrtReport(text);
    expect(r.items.map((i) => [i.question_id, i.b, i.a, i.c, i.p])).toEqual([
      [3, -3, 1, 0, 0.98],
      [12, 0, 1.2, 0, 0.5],
    ]);
    expect(r).toMatchObject({ item_count: 2, participant_count: 4, mean_theta: 0.012, sd_theta: 0.873 });
  });
  it.each([[''], ['{}'], ['bukan json'], [undefined]])('%j is no report', (t) => {
    expect(parseIrtReport(t)).toBeNull();
  });
});

describe('item analysis', () => {
  it('label counts for the two bar charts', () => {
    const c = labelCounts({ easy_count: 1, medium_count: 2, hard_count: 3, accepted_count: 4, revised_count: 1, rejected_count: 1 });
    expect(c.difficulty.map((x) => x.count)).toEqual([1, 2, 3]);
    expect(c.verdict.map((x) => x.count)).toEqual([4, 1, 1]);
  });
  it('scatter points carry their question', () => {
    expect(scatterPoints([{ question_id: 9, difficulty_index: 0.5, discrimination_index: -0.25 }])).toEqual([{ x: 0.5, y: -0.25, questionId: 9, number: 1 }]);
  });
  it.each([
    ['✅ Diterima (Baik)', 'accepted'],
    ['❌ Kunci Cacat / Ditolak', 'rejected'],
    ['⚠️ Terlalu Sukar (Revisi)', 'revise'],
  ])('%s is %s', (t, tone) => {
    expect(recommendationTone(t)).toBe(tone);
  });
  it('option bars are clamped to 0..100 and keep the key', () => {
    const bars = optionBars({
      options: [
        { id: 1, percentage: 66.6667, share: 66.6667, is_correct: true, count: 2 },
        { id: 2, percentage: 140, share: 140, count: 1 },
      ],
    });
    expect(bars.map((b) => [b.letter, b.width, b.is_correct ?? false])).toEqual([
      ['A', 66.6667, true],
      ['B', 100, false],
    ]);
    expect(bars[0].percentLabel).toBe('66,7%');
  });
  it.each([
    [{ correct_count: 2, total_takers: 2 }, 4, '2/2 dari 4 peserta'],
    [{ correct_count: 3, total_takers: 4 }, 4, '3/4'],
    [{}, 0, '0/0'],
  ])('%j of %i participants reads %s', (item, participants, text) => {
    expect(scoredOfTakers(item, participants)).toBe(text);
  });
  it('statement, matching and sorting rows show the share that got them right and what was answered', () => {
    const statement = optionBars({
      type: 'true_false',
      options: [
        {
          id: 1,
          count: 3,
          percentage: 100,
          right_count: 2,
          right_percentage: 66.6667,
          share: 66.6667,
          answers: [
            { answer: 'benar', count: 2 },
            { answer: 's', count: 1 },
          ],
        },
      ],
    })[0];
    expect([statement.width, statement.percentLabel, statement.countLabel, statement.spread]).toEqual([66.6667, '66,7% benar', '2 benar', 'Benar 2 · S 1']);
    const sorted = optionBars({ type: 'sorting', options: [{ id: 1, right_count: 0, right_percentage: 0, answers: [{ answer: '2', count: 3 }] }] })[0];
    expect(sorted.spread).toBe('urutan ke-2 3');
    expect(optionBars({ type: 'matching', options: [{ id: 1, right_count: 0, right_percentage: 0, answers: [] }] })[0].spread).toBe('belum dijawab');
  });
  it.each([
    ['Hitung \\( \\frac{1}{2} \\) dari 10', 'Hitung \\( \\frac{1}{2} \\) dari 10'],
    ['a < b & c', 'a &lt; b &amp; c'],
    ['Nilai \\( \\frac{1}{2} + \\sqrt{x...', 'Nilai …'],
    ['Luas \\[ x^2 +...', 'Luas …'],
    ['Rumus $x$ benar...', 'Rumus $x$ benar...'],
  ])('preview %s reads as %s', (text, html) => {
    expect(previewHtml(text)).toBe(html);
  });
  it('essay distribution shares', () => {
    expect(distributionBars({ full_score_count: 1, partial_score_count: 1, zero_score_count: 2 }).map((d) => d.width)).toEqual([25, 25, 50]);
    expect(distributionBars(null).map((d) => d.width)).toEqual([0, 0, 0]);
  });
});

describe('grading', () => {
  it('grouped answers become questions in id order', () => {
    const q = (id) => ({ text: `Soal ${id}`, key: 'K', max_score: 10 });
    const list = essayQuestions({
      12: [{ session_id: 1, question: q(12) }],
      3: [
        { session_id: 2, question: q(3) },
        { session_id: 1, question: q(3) },
      ],
    });
    expect(list.map((x) => [x.questionId, x.answers.length, x.maxScore])).toEqual([
      [3, 2, 10],
      [12, 1, 10],
    ]);
  });
  it.each([
    ['the answer key column of an essay without a rubric', '[]', ''],
    ['an empty key', '', ''],
    ['a key of JSON null', 'null', ''],
    ['a list of blank key texts', '["", "  "]', ''],
    ['a list of key texts', '["fotosintesis", "klorofil"]', 'fotosintesis, klorofil'],
    ['a JSON text', '"Sebutkan tiga hal"', 'Sebutkan tiga hal'],
    ['an explanation written as HTML', '<p>Skor 2 bila <b>lengkap</b></p>', '<p>Skor 2 bila <b>lengkap</b></p>'],
    ['an explanation that only begins like JSON', '[1] Sebut sebabnya', '[1] Sebut sebabnya'],
  ])('the rubric of %s', (_name, key, shown) => {
    expect(rubricText(key)).toBe(shown);
    const [q] = essayQuestions({ 4: [{ session_id: 1, question: { text: 'Soal', key, max_score: 5 } }] });
    expect(q.key).toBe(shown);
  });
  it('batch outcome counts failures', () => {
    expect(batchOutcome([{ result: {} }, { result: null, error: 'x' }, { result: null }])).toEqual({ total: 3, graded: 1, failed: 2 });
  });
  it('batch note: the failed answers counted apart from the graded ones', () => {
    const results = [{ result: {} }, { result: null, error: 'x' }];
    expect(batchNoteText('Berhasil mengoreksi 1 jawaban uraian secara otomatis', results)).toBe(
      'Berhasil mengoreksi 1 jawaban uraian secara otomatis. 1 jawaban gagal dikoreksi:',
    );
    expect(batchNoteText('Berhasil mengoreksi 2 jawaban uraian secara otomatis', [{ result: {} }, { result: {} }])).toBe(
      'Berhasil mengoreksi 2 jawaban uraian secara otomatis',
    );
  });
  it('batch failures are named by student and question number', () => {
    const questions = [
      { questionId: 27, answers: [{ session_id: 3, student: { name: 'Ani', nis: '2401' } }] },
      { questionId: 31, answers: [{ session_id: 3, student: { name: 'Ani', nis: '' } }] },
    ];
    const results = [
      { session_id: 3, question_id: 27, result: { score: 5 } },
      { session_id: 3, question_id: 27, result: null, error: 'kuota habis' },
      { session_id: 3, question_id: 31, result: null, error: 'model sibuk' },
      { session_id: 8, question_id: 40, result: null },
    ];
    expect(namedBatchFailures(results, questions).map((f) => f.text)).toEqual([
      'Ani (2401), Soal 1 (#27): kuota habis',
      'Ani, Soal 2 (#31): model sibuk',
      'Peserta sesi #8, Soal #40: tidak ada hasil dari AI',
    ]);
  });
});

describe('remedial form', () => {
  const base = { sourceScheduleId: 3, start: '2030-01-05T07:30', end: '2030-01-05T09:30', passingGrade: '' };
  it.each([
    [{}, {}],
    [{ start: '2030-01-05 07:30' }, {}],
    [{ passingGrade: 0 }, {}],
    [{ sourceScheduleId: 0 }, { source: 'Pilih jadwal sumber.' }],
    [{ start: '' }, { start: 'Waktu mulai wajib diisi.' }],
    [{ end: '2030-01-05T07:30' }, { end: 'Waktu selesai harus setelah waktu mulai.' }],
    [{ end: '2030-01-04T23:00' }, { end: 'Waktu selesai harus setelah waktu mulai.' }],
    [{ passingGrade: -1 }, { passingGrade: 'KKM harus berupa angka 0 atau lebih.' }],
  ])('%j gives %j', (change, errors) => {
    expect(checkRemedialForm({ ...base, ...change })).toEqual(errors);
  });
  it('a refusal shows its reason', () => {
    expect(remedialFailure({ message: 'Data tidak valid', body: { error: 'waktu selesai harus setelah waktu mulai' } })).toBe(
      'Data tidak valid: waktu selesai harus setelah waktu mulai',
    );
    expect(remedialFailure({ message: 'tidak ada siswa yang tidak tuntas pada jadwal ini', body: { status: 'error' } })).toBe(
      'tidak ada siswa yang tidak tuntas pada jadwal ini',
    );
  });
});
