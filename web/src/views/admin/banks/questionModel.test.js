import { describe, expect, it } from 'vitest';
import {
  emptyQuestionForm,
  formFromQuestion,
  questionPayload,
  checkQuestion,
  changeType,
  keySummary,
  isMediaAddress,
  isBlankHtml,
  answerList,
  newRow,
} from './questionModel.js';

const rows = (...specs) => specs.map((s) => newRow(typeof s === 'string' ? { text: `<p>${s}</p>` } : { ...s, text: s.text ? `<p>${s.text}</p>` : '' }));

function form(type, fields = {}) {
  return { ...emptyQuestionForm(type), content: '<p>Soal?</p>', ...fields };
}

describe('questionPayload, one case per type', () => {
  it.each([
    [
      'multiple choice: one key, by position and by flag',
      form('multiple_choice', { options: rows('A', { text: 'B', is_correct: true }, 'C') }),
      { correct_option_index: '1', correct_options: [], flags: [false, true, false], pairs: ['', '', ''] },
    ],
    [
      'complex multiple choice: several keys',
      form('complex_multiple_choice', { options: rows({ text: 'A', is_correct: true }, 'B', { text: 'C', is_correct: true }) }),
      { correct_option_index: '', correct_options: ['0', '2'], flags: [true, false, true] },
    ],
    [
      'true/false: the label decides',
      form('true_false', { options: rows({ text: 'Bumi bulat', pair: 'Benar' }, { text: 'Matahari dingin', pair: 'Salah' }) }),
      { flags: [true, false], pairs: ['Benar', 'Salah'] },
    ],
    [
      'agree/disagree: the label decides',
      form('agree_disagree', { options: rows({ text: 'Saya suka membaca', pair: 'Tidak Setuju' }, { text: 'Saya rajin', pair: 'Setuju' }) }),
      { flags: [false, true], pairs: ['Tidak Setuju', 'Setuju'] },
    ],
    [
      'weighted choice: points, never a key',
      form('weighted_choice', { options: rows({ text: 'A', score: 3, is_correct: true }, { text: 'B', score: -1 }) }),
      { flags: [false, false], scores: [3, -1] },
    ],
    [
      'sorting: every item in order is right',
      form('sorting', { options: rows('satu', 'dua', 'tiga') }),
      { flags: [true, true, true], texts: ['<p>satu</p>', '<p>dua</p>', '<p>tiga</p>'] },
    ],
    [
      'matching: premises with answers, then a right-hand distractor',
      form('matching', {
        options: [
          newRow({ text: '<p>Ibu kota Jawa Barat</p>', pair: '<p>Bandung</p>' }),
          newRow({ text: '<p>Ibu kota Jawa Timur</p>', pair: '<p>Surabaya</p>' }),
          newRow({ text: '<p></p>', pair: '<p>Semarang</p>', distractor: true }),
        ],
      }),
      {
        flags: [true, true, false],
        texts: ['<p>Ibu kota Jawa Barat</p>', '<p>Ibu kota Jawa Timur</p>', ''],
        pairs: ['<p>Bandung</p>', '<p>Surabaya</p>', '<p>Semarang</p>'],
      },
    ],
  ])('%s', (_name, f, want) => {
    const body = questionPayload(f);
    expect(body.type).toBe(f.type);
    if ('correct_option_index' in want) expect(body.correct_option_index).toBe(want.correct_option_index);
    if ('correct_options' in want) expect(body.correct_options).toEqual(want.correct_options);
    if (want.flags) expect(body.options.map((o) => o.is_correct)).toEqual(want.flags);
    if (want.pairs) expect(body.options.map((o) => o.pair)).toEqual(want.pairs);
    if (want.scores) expect(body.options.map((o) => o.score)).toEqual(want.scores);
    if (want.texts) expect(body.options.map((o) => o.text)).toEqual(want.texts);
    expect(checkQuestion(f)).toEqual({});
  });

  it('short answer: accepted answers joined by commas, no option rows', () => {
    const f = form('short_answer', { answers: [' Jakarta ', '', 'DKI Jakarta'], options: rows('x') });
    const body = questionPayload(f);
    expect(body.short_answer_key).toBe('Jakarta, DKI Jakarta');
    expect(body.options).toEqual([]);
    expect(checkQuestion({ ...f, answers: ['Jakarta, Indonesia'] }).options).toMatch(/koma/);
  });

  it('essay: the rubric is the explanation, no option rows, empty editors are empty texts', () => {
    const f = form('essay', { explanation: '<p>Skor 4: lengkap</p>', options: rows('x') });
    const body = questionPayload(f);
    expect(body.explanation).toBe('<p>Skor 4: lengkap</p>');
    expect(body.options).toEqual([]);
    expect(questionPayload({ ...f, explanation: '<p></p>' }).explanation).toBe('');
  });

  it('leaves out empty rows and counts the key position among the rows it sends', () => {
    const f = form('multiple_choice', { options: rows('', 'B', '', { text: 'D', is_correct: true }) });
    const body = questionPayload(f);
    expect(body.options.map((o) => o.text)).toEqual(['<p>B</p>', '<p>D</p>']);
    expect(body.correct_option_index).toBe('1');
  });

  it('an option with only an image is kept', () => {
    const f = form('multiple_choice', { options: [newRow({ image: '/uploads/banks/1/media/a.png', is_correct: true }), newRow({ text: '<p>B</p>' })] });
    expect(questionPayload(f).options[0]).toMatchObject({ text: '', image: '/uploads/banks/1/media/a.png', is_correct: true });
  });
});

describe('option ids across an edit', () => {
  const stored = {
    id: 7,
    type: 'multiple_choice',
    content: '<p>2 + 2 = ?</p>',
    weight: 2,
    answer_key: '[]',
    options: [
      { id: 12, option_text: '<p>5</p>', is_correct: false },
      { id: 10, option_text: '<p>3</p>', is_correct: false },
      { id: 11, option_text: '<p>4</p>', is_correct: true },
    ],
  };

  it('sends the loaded rows with their ids, in ascending id order, and new rows without one', () => {
    const f = formFromQuestion(stored);
    expect(f.options.map((o) => o.id)).toEqual([10, 11, 12, null]);
    f.options[3].text = '<p>6</p>';
    f.options[0].text = '<p>tiga</p>';
    const body = questionPayload(f);
    expect(body.options.map((o) => o.id ?? null)).toEqual([10, 11, 12, null]);
    expect(body.options[0].text).toBe('<p>tiga</p>');
    expect(body.correct_option_index).toBe('1');
  });

  it('a row removed in the middle is not sent; the others keep their ids', () => {
    const f = formFromQuestion(stored);
    f.options.splice(1, 1);
    f.options[0].is_correct = true;
    const body = questionPayload(f);
    expect(body.options.map((o) => o.id ?? null)).toEqual([10, 12]);
    expect(body.correct_option_index).toBe('0');
  });
});

describe('formFromQuestion', () => {
  it('reads statements, short answers and matching distractors back', () => {
    const tf = formFromQuestion({
      type: 'true_false',
      options: [
        { id: 1, option_text: 'a', pair_text: 'Benar', is_correct: true },
        { id: 2, option_text: 'b', pair_text: 'benar', is_correct: false },
      ],
    });
    expect(tf.options.map((o) => o.pair)).toEqual(['Benar', 'Salah']);

    expect(formFromQuestion({ type: 'short_answer', answer_key: '["Jakarta","DKI"]' }).answers).toEqual(['Jakarta', 'DKI']);
    expect(formFromQuestion({ type: 'short_answer', answer_key: '[]' }).answers).toEqual(['']);

    const m = formFromQuestion({
      type: 'matching',
      options: [
        { id: 5, option_text: 'Kiri', pair_text: 'Kanan', is_correct: true },
        { id: 6, option_text: '', pair_text: 'Pengecoh', is_correct: false },
      ],
    });
    expect(m.options.map((o) => o.distractor)).toEqual([false, true, false, false]);
    const body = questionPayload(m);
    expect(body.options).toEqual([
      { id: 5, text: 'Kiri', image: '', pair: 'Kanan', is_correct: true, score: 0 },
      { id: 6, text: '', image: '', pair: 'Pengecoh', is_correct: false, score: 0 },
    ]);
  });
});

describe('changeType', () => {
  it('keeps the texts and brings the key into the new shape', () => {
    const f = form('complex_multiple_choice', { options: rows({ text: 'A', is_correct: true }, { text: 'B', is_correct: true }, 'C') });
    changeType(f, 'multiple_choice');
    expect(f.options.map((o) => o.is_correct)).toEqual([true, false, false, false]);
    changeType(f, 'true_false');
    expect(f.options.slice(0, 3).map((o) => o.pair)).toEqual(['Benar', 'Salah', 'Salah']);
    changeType(f, 'agree_disagree');
    expect(f.options.slice(0, 3).map((o) => o.pair)).toEqual(['Setuju', 'Tidak Setuju', 'Tidak Setuju']);
    changeType(f, 'matching');
    expect(f.options.slice(0, 3).map((o) => o.pair)).toEqual(['', '', '']);
    expect(f.options[0].text).toBe('<p>A</p>');
  });
});

describe('checks', () => {
  it.each([
    ['no question text', { content: '<p> </p>' }, 'content'],
    ['a weight of 0', { weight: 0 }, 'weight'],
    ['a weight over 999', { weight: 1000 }, 'weight'],
    ['an audio address with a script scheme', { audio_path: 'javascript:alert(1)' }, 'audio_path'],
    ['a video address of another scheme', { video_url: 'data:video/mp4;base64,AAAA' }, 'video_url'],
    ['no correct choice', { options: rows('A', 'B') }, 'options'],
    ['a single choice', { options: rows({ text: 'A', is_correct: true }) }, 'options'],
  ])('refuse %s', (_name, fields, field) => {
    const f = form('multiple_choice', { options: rows({ text: 'A', is_correct: true }, 'B'), ...fields });
    expect(Object.keys(checkQuestion(f))).toEqual([field]);
  });

  it('matching needs an answer for each premise', () => {
    const f = form('matching', { options: [newRow({ text: '<p>Kiri</p>', pair: '' })] });
    expect(checkQuestion(f).options).toMatch(/jawaban di kanan/);
  });
});

describe('helpers', () => {
  it.each([
    ['', true],
    ['https://www.youtube.com/watch?v=abc', true],
    ['uploads/banks/3/media/a.mp3', true],
    ['/uploads/banks/3/media/a.mp3', true],
    ['javascript:alert(1)', false],
    ['data:audio/mp3;base64,AA', false],
    ['//evil.example/a.mp3', false],
    ['ftp://host/a.mp3', false],
  ])('isMediaAddress(%j) = %s', (v, ok) => expect(isMediaAddress(v)).toBe(ok));

  it('blank editor HTML', () => {
    expect(isBlankHtml('<p></p>')).toBe(true);
    expect(isBlankHtml('<p>&nbsp;</p>')).toBe(true);
    expect(isBlankHtml('<p><img src="/a.png"></p>')).toBe(false);
    expect(isBlankHtml('\\(x\\)')).toBe(false);
  });

  it('answer lists from stored keys', () => {
    expect(answerList('["a",""]')).toEqual(['a', '']);
    expect(answerList(['x'])).toEqual(['x']);
    expect(answerList('')).toEqual([]);
  });

  it.each([
    [
      'multiple_choice',
      [
        { id: 2, is_correct: true },
        { id: 1, is_correct: false },
      ],
      'B',
    ],
    ['complex_multiple_choice', [{ id: 1, is_correct: true }, { id: 2 }, { id: 3, is_correct: true }], 'A, C'],
    [
      'true_false',
      [
        { id: 1, is_correct: true },
        { id: 2, is_correct: false },
      ],
      'B, S',
    ],
    ['agree_disagree', [{ id: 1, is_correct: false }], 'TS'],
    [
      'weighted_choice',
      [
        { id: 1, score: 3 },
        { id: 2, score: 0.5 },
      ],
      'A=3, B=0,5',
    ],
    [
      'matching',
      [
        { id: 1, option_text: 'a' },
        { id: 2, option_text: '' },
      ],
      '1 pasangan, 1 pengecoh',
    ],
  ])('keySummary of %s', (type, options, text) => {
    expect(keySummary({ type, options }).text).toBe(text);
  });
  it('keySummary of a short answer', () => expect(keySummary({ type: 'short_answer', answer_key: '["Jakarta","DKI"]' }).text).toBe('Jakarta / DKI'));
});
