// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';

vi.mock('../../../api/analytics.js', () => ({
  fetchResults: vi.fn(async () => ({
    rows: [
      { session_id: 1, student_name: 'Ani', student_code: 'A1', group_name: 'XII A', total_score: 90, status: 'finished' },
      { session_id: 2, student_name: 'Budi', student_code: 'B2', group_name: 'XII B', total_score: 60, status: 'finished' },
    ],
    rankRule: 'Peringkat: aturan dari server.',
  })),
  fetchSessionReview: vi.fn(),
  rescoreSession: vi.fn(async () => 72.5),
  saveGrade: vi.fn(async () => ({})),
  fetchEssayAnswers: vi.fn(),
  gradeWithAI: vi.fn(),
  gradeBatch: vi.fn(),
}));

const api = await import('../../../api/analytics.js');
const { syncSession } = await import('../../../composables/useSession.js');
const { default: AnswerSheet } = await import('./AnswerSheet.vue');
const { default: GradingBoard } = await import('./GradingBoard.vue');
const { default: ResultsPanel } = await import('./ResultsPanel.vue');
const { settleConfirm } = await import('../../../composables/useConfirm.js');

const stubs = { BaseChart: true, BaseRichContent: { props: ['html'], template: '<div v-html="html"></div>' } };
const $ = (sel) => document.body.querySelector(sel);

function loginAs(role, permissions = {}) {
  localStorage.setItem('admin_token', 'T');
  localStorage.setItem('admin_user', JSON.stringify({ id: 3, name: 'Guru', role }));
  if (role === 'admin') localStorage.removeItem('admin_permissions');
  else localStorage.setItem('admin_permissions', JSON.stringify(permissions));
  syncSession();
}

function review(total, essayScore = 0) {
  return {
    session_id: 2,
    student_name: 'Budi',
    student_code: 'B2',
    total_score: total,
    duration: 90,
    items: [
      {
        question_id: 5,
        type: 'multiple_choice',
        weight: 1,
        text: 'Q',
        options: [{ id: 51, option_text: 'A', is_correct: true }],
        score: 1,
        is_correct: true,
        outcome: 'correct',
      },
      {
        question_id: 6,
        type: 'essay',
        weight: 10,
        text: 'E',
        options: [],
        essay_answer: 'jawab',
        score: essayScore,
        is_correct: false,
        outcome: essayScore >= 10 ? 'correct' : 'wrong',
      },
    ],
    counts: { correct: essayScore >= 10 ? 2 : 1, partial: 0, wrong: essayScore >= 10 ? 0 : 1, unanswered: 0 },
  };
}

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('answer sheet', () => {
  test('a grade above the weight is refused with the maximum named; a grade within it is saved and the total passed on', async () => {
    loginAs('admin');
    api.fetchSessionReview.mockResolvedValueOnce(review(60)).mockResolvedValueOnce(review(84.62, 10));
    const w = mount(AnswerSheet, { props: { sessionId: 2 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    expect($('[data-testid="sheet-total"]').textContent).toBe('60,00');
    expect($('[data-testid="sheet-count-correct"]').textContent).toBe('1');
    expect($('[data-testid="sheet-count-wrong"]').textContent).toBe('1');
    expect($('[data-testid="grade-score-5"]')).toBeNull(); // only essay and short answer take a grade
    const input = $('[data-testid="grade-score-6"]');
    input.value = '15';
    input.dispatchEvent(new Event('input'));
    $('[data-testid="grade-save-6"]').click();
    await flushPromises();
    expect(api.saveGrade).not.toHaveBeenCalled();
    expect($('[data-testid="grade-error-6"]').textContent).toContain('Nilai melebihi nilai maksimal soal ini (10).');
    input.value = '10';
    input.dispatchEvent(new Event('input'));
    $('[data-testid="grade-save-6"]').click();
    await flushPromises();
    expect($('[data-testid="grade-error-6"]')).toBeNull();
    expect(api.saveGrade).toHaveBeenCalledWith(2, { questionId: 6, score: 10, feedback: '' });
    expect($('[data-testid="sheet-count-correct"]').textContent).toBe('2');
    expect($('[data-testid="sheet-total"]').textContent).toBe('84,62');
    expect(w.emitted('total').at(-1)).toEqual([{ sessionId: 2, total: 84.62 }]);
  });

  test('the server refusal shows at the entry; without the grading privilege there is no form', async () => {
    loginAs('admin');
    api.fetchSessionReview.mockResolvedValue(review(60));
    api.saveGrade.mockRejectedValueOnce(new Error('Sesi ujian belum selesai'));
    mount(AnswerSheet, { props: { sessionId: 2 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    $('[data-testid="grade-save-6"]').click();
    await flushPromises();
    expect(document.body.textContent).toContain('Sesi ujian belum selesai');
    document.body.innerHTML = '';

    loginAs('guru', { analytics: true, 'analytics.view_results': true, 'analytics.grading': false });
    mount(AnswerSheet, { props: { sessionId: 2 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    expect($('[data-testid="grade-score-6"]')).toBeNull();
    $('[data-testid="sheet-rescore"]').click();
    await flushPromises();
    expect($('[data-testid="sheet-new-total"]').textContent).toContain('72,50');
  });
});

describe('results panel', () => {
  const irtSchedule = { id: 7, title: 'PTS', passing_grade: 75, scoring_system: 'irt_2pl', irt_scale: 'utbk_800', irt_report: '{}' };
  test.each([
    ['admin', {}, true],
    ['guru', { analytics: true, schedules: true, 'schedules.manage': false }, false],
    ['guru', { analytics: true, 'schedules.manage': true }, true],
  ])('%s %j sees the IRT panel: %s', async (role, perms, shown) => {
    loginAs(role, perms);
    mount(ResultsPanel, { props: { scheduleId: 7, schedule: irtSchedule }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    expect(Boolean($('[data-testid="irt-panel"]'))).toBe(shown);
  });

  test('badges by the passing grade; none without a schedule', async () => {
    loginAs('admin');
    const w = mount(ResultsPanel, { props: { scheduleId: 7, schedule: { id: 7, passing_grade: 75 } }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    const text = document.body.querySelector('tbody').textContent;
    expect(text).toContain('Tuntas');
    expect(text).toContain('Remedial');
    // How the list ranks comes from the server, as its workbook prints it.
    expect($('[data-testid="results-rank-rule"]').textContent).toBe('Peringkat: aturan dari server.');
    await w.setProps({ schedule: null });
    expect(document.body.querySelector('tbody').textContent).not.toContain('Tuntas');
  });
});

describe('grading board', () => {
  const grouped = {
    6: [
      {
        session_id: 2,
        question_id: 6,
        question: { text: 'E', key: 'K', max_score: 10 },
        student: { name: 'Budi', nis: 'B2' },
        answer: 'jawab',
        score: 0,
        matched_points: [],
        missed_points: [],
      },
    ],
    9: [{ session_id: 2, question_id: 9, question: { text: 'F', key: '', max_score: 5 }, student: { name: 'Budi', nis: 'B2' }, answer: '', score: 0 }],
  };

  test('grade all for one question: busy while running, failures listed', async () => {
    loginAs('admin');
    api.fetchEssayAnswers.mockResolvedValue(grouped);
    let finish;
    api.gradeBatch.mockReturnValueOnce(new Promise((r) => (finish = r)));
    mount(GradingBoard, { props: { scheduleId: 7 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    const filter = $('[data-testid="grading-filter"]');
    filter.value = '9';
    filter.dispatchEvent(new Event('change'));
    await flushPromises();
    expect($('[data-testid="grading-question-6"]')).toBeNull();
    $('[data-testid="grading-batch"]').click();
    await flushPromises();
    settleConfirm(true);
    await flushPromises();
    expect(api.gradeBatch).toHaveBeenCalledWith(7, 9);
    expect($('[data-testid="grading-batch"]').disabled).toBe(true);
    expect($('[data-testid="grading-batch"]').textContent).toContain('Mengoreksi');
    finish({
      message: 'Berhasil mengoreksi 0 jawaban uraian secara otomatis',
      results: [{ session_id: 2, question_id: 9, result: null, error: 'kuota habis' }],
    });
    await flushPromises();
    // Graded and failed counted apart; the failure named by its student and the question's number.
    expect($('[data-testid="grading-batch-note"]').textContent).toBe('Berhasil mengoreksi 0 jawaban uraian secara otomatis. 1 jawaban gagal dikoreksi:');
    expect([...document.querySelectorAll('[data-testid="grading-batch-failures"] li')].map((li) => li.textContent)).toEqual([
      'Budi (B2), Soal 2 (#9): kuota habis',
    ]);
    expect($('[data-testid="grading-batch"]').disabled).toBe(false);
  });

  test('a batch that grades an answer clears the error left under it; one that fails again shows the new error', async () => {
    loginAs('admin');
    api.fetchEssayAnswers.mockResolvedValue(grouped);
    api.gradeWithAI.mockRejectedValueOnce(new Error('kuota habis')).mockRejectedValueOnce(new Error('model sibuk'));
    api.gradeBatch.mockResolvedValueOnce({
      message: 'Berhasil mengoreksi 2 jawaban uraian secara otomatis',
      results: [
        { session_id: 2, question_id: 6, result: { score: 7, reason: 'Cukup' } },
        { session_id: 2, question_id: 9, result: null, error: 'kuota habis lagi' },
      ],
    });
    mount(GradingBoard, { props: { scheduleId: 7 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    const card = $('[data-testid="grading-answer-2-6"]');
    [...card.querySelectorAll('button')].find((b) => b.textContent.includes('Koreksi AI')).click();
    await flushPromises();
    expect($('[data-testid="grade-error-2-6"]').textContent).toContain('kuota habis');
    expect(card.querySelector('input[type="number"]').getAttribute('aria-invalid')).toBe('true');
    [...$('[data-testid="grading-answer-2-9"]').querySelectorAll('button')].find((b) => b.textContent.includes('Koreksi AI')).click();
    await flushPromises();
    expect($('[data-testid="grade-error-2-9"]').textContent.trim()).toBe('model sibuk');
    $('[data-testid="grading-batch"]').click();
    await flushPromises();
    settleConfirm(true);
    await flushPromises();
    expect($('[data-testid="grade-error-2-6"]')).toBeNull();
    expect($('[data-testid="grading-answer-2-6"] input[type="number"]').getAttribute('aria-invalid')).toBe('false');
    expect($('[data-testid="grade-error-2-9"]').textContent.trim()).toBe('kuota habis lagi');
    expect($('[data-testid="grading-answer-2-9"] input[type="number"]').getAttribute('aria-invalid')).toBe('true');
  });

  test('an essay without a rubric says so, and the AI grader gets no key for it', async () => {
    loginAs('admin');
    api.fetchEssayAnswers.mockResolvedValue({ 9: [{ ...grouped[9][0], question: { text: 'F', key: '[]', max_score: 5 } }] });
    api.gradeWithAI.mockResolvedValueOnce({ score: 3, reason: 'Cukup' });
    mount(GradingBoard, { props: { scheduleId: 7 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    const question = $('[data-testid="grading-question-9"]');
    expect(question.textContent).not.toContain('[]');
    expect($('[data-testid="no-rubric"]').textContent).toBe('Soal uraian ini tidak memiliki rubrik penilaian.');
    [...question.querySelectorAll('button')].find((b) => b.textContent.includes('Koreksi AI')).click();
    await flushPromises();
    expect(api.gradeWithAI.mock.lastCall[1].key).toBe('');
  });

  test('AI grading of one answer is stored and shows its points and confidence', async () => {
    loginAs('admin');
    api.fetchEssayAnswers.mockResolvedValue(grouped);
    api.gradeWithAI.mockResolvedValueOnce({ score: 7, reason: 'Cukup', matched_points: ['cahaya'], missed_points: ['klorofil'], confidence: 'high' });
    mount(GradingBoard, { props: { scheduleId: 7 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    const card = $('[data-testid="grading-answer-2-6"]');
    [...card.querySelectorAll('button')].find((b) => b.textContent.includes('Koreksi AI')).click();
    await flushPromises();
    expect(api.gradeWithAI).toHaveBeenCalledWith(2, {
      questionId: 6,
      question: 'E',
      key: 'K',
      studentAnswer: 'jawab',
      maxScore: 10,
      autoSave: true,
      overwrite: false,
    });
    expect(card.textContent).toContain('Nilai: 7');
    expect(card.textContent).toContain('✓ cahaya');
    expect(card.textContent).toContain('✗ klorofil');
    expect(card.textContent).toContain('Keyakinan AI: Tinggi');
    // Said beside the answer's buttons, not in a notice in the corner.
    expect($('[data-testid="grade-done-2-6"]').textContent.trim()).toBe('Dikoreksi AI, nilainya tersimpan.');
    expect($('[data-testid="grade-done-2-6"]').closest('article')).toBe(card);
  });

  test("an AI grade over a teacher's grade says so and asks to replace it", async () => {
    loginAs('admin');
    api.fetchEssayAnswers.mockResolvedValue({ 6: [{ ...grouped[6][0], score: 6, graded_by: 'manual' }] });
    api.gradeWithAI.mockResolvedValueOnce({ score: 3, reason: 'AI', matched_points: [], missed_points: [], confidence: '' });
    mount(GradingBoard, { props: { scheduleId: 7 }, attachTo: document.body, global: { stubs } });
    await flushPromises();
    const card = $('[data-testid="grading-answer-2-6"]');
    const button = [...card.querySelectorAll('button')].find((b) => b.textContent.includes('Koreksi AI'));
    expect(button.textContent).toContain('timpa nilai guru');
    button.click();
    await flushPromises();
    expect(api.gradeWithAI.mock.lastCall[1].overwrite).toBe(true);
  });
});
