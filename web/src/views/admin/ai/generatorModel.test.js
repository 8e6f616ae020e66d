// @vitest-environment jsdom
import { describe, it, expect, beforeEach } from 'vitest';
import { checkGeneratorForm, extractJson, formFromQuery, generationBody, parseGenerated, pushRunLog, readRunLogs, refusalText } from './generatorModel.js';
import { checkQuestion, questionPayload } from '../banks/questionModel.js';

describe('AI generator form', () => {
  it('takes what an assistant link prefills and ignores what does not fit', () => {
    const f = formFromQuery({ topic: 'Fotosintesis', question_type: 'essay', question_count: '7', difficulty: 'sulit', bank_id: '12', option_count: '9' });
    expect([f.topic, f.question_type, f.question_count, f.difficulty, f.bank_id, f.option_count]).toEqual(['Fotosintesis', 'essay', 7, 'sulit', 12, 4]);
    const odd = formFromQuery({ question_type: 'puisi', question_count: '0', difficulty: 'rendah' });
    expect([odd.question_type, odd.question_count, odd.difficulty]).toEqual(['multiple_choice', 5, 'sedang']);
    // Too many is kept, so the form says why it cannot be sent.
    const many = formFromQuery({ topic: 'x', question_count: '500' });
    expect(many.question_count).toBe(500);
    expect(checkGeneratorForm(many)).toEqual({ question_count: 'Jumlah soal antara 1 dan 50.' });
    expect(formFromQuery({ question_type: 'mixed' }).mode).toBe('mixed');
  });

  it("takes the assistant card's request whole: the composition, mixed mode and both flags", () => {
    const link = new URLSearchParams(
      'bank_id=12&topic=Sel+hewan&compositions=%7B%22essay%22%3A2%2C%22multiple_choice%22%3A10%7D&mode=mixed&include_passage=true',
    );
    const f = formFromQuery(Object.fromEntries(link));
    expect([f.mode, f.bank_id, f.topic, f.include_passage]).toEqual(['mixed', 12, 'Sel hewan', true]);
    expect(f.composition).toMatchObject({ multiple_choice: 10, essay: 2, matching: 0 });
    const body = generationBody(f);
    expect(body).toMatchObject({ question_type: 'mixed', question_count: 12, include_passage: true, composition: { multiple_choice: 10, essay: 2 } });
    expect(formFromQuery({ include_explanation: 'false' }).include_explanation).toBe(false);
    expect(formFromQuery({ include_explanation: 'ya' }).include_explanation).toBe(true);
    // The card writes a flag only when it is true: in its links a missing flag is false.
    expect(f.include_explanation).toBe(false);
    expect(body.include_explanation).toBe(false);
    for (const q of [{ mode: 'mixed' }, { compositions: '{"essay":2}' }]) {
      expect([formFromQuery(q).include_explanation, formFromQuery(q).include_passage], JSON.stringify(q)).toEqual([false, false]);
    }
    expect(formFromQuery({ mode: 'mixed', include_explanation: 'true' }).include_explanation).toBe(true);
    expect(formFromQuery({ topic: 'x' }).include_explanation).toBe(true);
    // Unknown types and counts that are no whole number are left out; an unreadable composition changes nothing.
    const odd = formFromQuery({ compositions: '{"puisi":3,"essay":-1,"sorting":"2","matching":"dua"}' });
    expect([odd.mode, odd.composition.sorting, odd.composition.essay, odd.composition.matching]).toEqual(['mixed', 2, 0, 0]);
    expect(formFromQuery({ compositions: '{bukan json' }).mode).toBe('single');
    // Too many is kept, so the form says why it cannot be sent.
    const many = formFromQuery({ topic: 'x', compositions: '{"essay":500}' });
    expect(many.composition.essay).toBe(500);
    expect(checkGeneratorForm(many)).toEqual({ composition: 'Paling banyak 50 soal sekali buat.' });
  });

  it('sends a single type or a composition', () => {
    const f = formFromQuery({ topic: ' Tata surya ' });
    expect(generationBody(f)).toMatchObject({ topic: 'Tata surya', question_type: 'multiple_choice', question_count: 5, option_count: 4, custom_prompt: '' });
    f.mode = 'mixed';
    f.composition.multiple_choice = 10;
    f.composition.essay = 2;
    const body = generationBody(f);
    expect(body.question_type).toBe('mixed');
    expect(body.composition).toEqual({ multiple_choice: 10, essay: 2 });
    expect(body.question_count).toBe(12);
    expect(checkGeneratorForm(f)).toEqual({});
    f.composition.multiple_choice = 0;
    f.composition.essay = 0;
    expect(checkGeneratorForm(f).composition).toBeTruthy();
    f.topic = '';
    expect(checkGeneratorForm(f).topic).toBeTruthy();
  });
});

describe('reading generated questions', () => {
  it('finds the JSON in chatty or fenced text and says why it cannot', () => {
    expect(extractJson('Berikut:\n```json\n[{"a":1}]\n```\nSelesai')).toEqual([{ a: 1 }]);
    expect(extractJson('{"questions": []}')).toEqual({ questions: [] });
    expect(() => extractJson('[{"a":')).toThrow(/terpotong|valid/);
    expect(() => extractJson('tidak ada')).toThrow(/JSON/);
  });

  it('turns each type into an editor form the bank accepts', () => {
    const text = JSON.stringify({
      passage_title: 'Bacaan',
      passage_content: 'Isi bacaan',
      questions: [
        {
          type: 'multiple_choice',
          content: 'Ibu kota?',
          weight: 1,
          options: ['A. Jakarta', 'B. Bandung', 'C. Surabaya'],
          correct_option_index: 0,
          explanation: 'Jakarta',
        },
        { type: 'complex_multiple_choice', content: 'Pilih bilangan genap', weight: 2.5, options: ['2', '3', '4'], correct_options: [0, 2] },
        {
          type: 'true_false',
          content: 'Nilailah',
          statements: [
            { text: 'Bumi bulat', pair: 'Benar', is_correct: true },
            { text: 'Matahari dingin', pair: 'Salah', is_correct: false },
          ],
        },
        {
          type: 'matching',
          content: 'Pasangkan',
          matching_pairs: [
            { left: 'Air', right: 'H2O' },
            { left: 'Garam', right: 'NaCl' },
          ],
          matching_distractors: ['CO2'],
        },
        { type: 'short_answer', content: 'Ibu kota Jawa Barat?', short_answer_key: 'Bandung, bandung' },
        { type: 'essay', content: 'Jelaskan', explanation: 'Rubrik', weight: 4 },
        { type: 'sorting', content: 'Urutkan', sorting_items: ['satu', 'dua', 'tiga'] },
        {
          type: 'weighted_choice',
          content: 'Sikap',
          weighted_options: [
            { text: 'Baik', score: 10 },
            { text: 'Cukup', score: 6 },
          ],
        },
        { type: 'puisi', content: 'Tanpa tipe yang dikenal', options: ['x', 'y'], correct_option_index: 1 },
      ],
    });
    const { passage, forms } = parseGenerated(text);
    expect(passage).toEqual({ title: 'Bacaan', content: 'Isi bacaan' });
    expect(forms.map((f) => f.type)).toEqual([
      'multiple_choice',
      'complex_multiple_choice',
      'true_false',
      'matching',
      'short_answer',
      'essay',
      'sorting',
      'weighted_choice',
      'multiple_choice',
    ]);
    for (const f of forms) expect(checkQuestion(f), f.content).toEqual({});
    const mc = questionPayload(forms[0]);
    expect(mc.options.map((o) => o.text)).toEqual(['Jakarta', 'Bandung', 'Surabaya']);
    expect(mc.correct_option_index).toBe('0');
    expect(questionPayload(forms[1]).correct_options).toEqual(['0', '2']);
    expect(questionPayload(forms[2]).options.map((o) => o.pair)).toEqual(['Benar', 'Salah']);
    expect(questionPayload(forms[3]).options.map((o) => [o.text, o.pair])).toEqual([
      ['Air', 'H2O'],
      ['Garam', 'NaCl'],
      ['', 'CO2'],
    ]);
    expect(questionPayload(forms[4]).short_answer_key).toBe('Bandung, bandung');
    expect(forms[5].weight).toBe(4);
    expect(questionPayload(forms[7]).options.map((o) => o.score)).toEqual([10, 6]);
  });

  it('reads variant items with their option records', () => {
    const { forms } = parseGenerated(
      JSON.stringify([
        {
          content: '3+3?',
          type: 'multiple_choice',
          weight: 2,
          difficulty_level: 'mudah',
          options: [
            { option_text: '6', is_correct: true },
            { option_text: '7', is_correct: false },
          ],
        },
      ]),
    );
    expect(forms[0].difficulty_level).toBe('mudah');
    expect(questionPayload(forms[0]).correct_option_index).toBe('0');
    expect(() => parseGenerated('[]')).toThrow(/tidak menghasilkan/);
  });

  it('refuses empty or unwhole questions with a sentence, never offering them', () => {
    const good = { type: 'multiple_choice', content: 'Ibu kota?', options: ['Jakarta', 'Bandung'], correct_option_index: 0 };
    const cases = [
      // An answer of another shape reads as one question without text.
      [{ soal: 'Apa ibu kota?', jawaban: 'Jakarta' }, 'soal 1: Pertanyaan wajib diisi. Isi sedikitnya dua pilihan jawaban'],
      [{ type: 'multiple_choice', content: '', options: ['a', 'b'], correct_option_index: 0 }, 'soal 1: Pertanyaan wajib diisi'],
      [{ type: 'multiple_choice', content: 'Ibu kota?' }, 'soal 1: Isi sedikitnya dua pilihan jawaban'],
      [{ type: 'multiple_choice', content: 'Ibu kota?', options: ['a', 'b'] }, 'soal 1: Pilih satu jawaban yang benar'],
      [{ type: 'matching', content: 'Pasangkan' }, 'soal 1: Isi sedikitnya satu pasangan'],
      [{ type: 'short_answer', content: 'Ibu kota?' }, 'soal 1: Isi sedikitnya satu jawaban yang diterima'],
      [['bukan', 'soal'], 'soal 1: Bukan soal'],
    ];
    for (const [item, why] of cases) {
      expect(() => parseGenerated(JSON.stringify([item]))).toThrow(`Jawaban model tidak berisi soal yang dapat dipakai (${why}). Coba buat ulang.`);
      // Beside a whole question, only the whole one is offered.
      const { forms, refused } = parseGenerated(JSON.stringify([good, item]));
      expect(forms.map((f) => f.content)).toEqual(['Ibu kota?']);
      expect(refusalText(refused)).toBe(why.replace('soal 1', 'soal 2'));
    }
    const many = Array.from({ length: 5 }, () => ({ type: 'essay', content: '<p> </p>' }));
    expect(refusalText(parseGenerated(JSON.stringify([good, ...many])).refused)).toBe(
      'soal 2: Pertanyaan wajib diisi; soal 3: Pertanyaan wajib diisi; soal 4: Pertanyaan wajib diisi; dan 2 soal lainnya',
    );
  });
});

describe('run log', () => {
  beforeEach(() => localStorage.clear());
  it('keeps the last 50 runs, newest first', () => {
    for (let i = 0; i < 55; i++) pushRunLog({ topic: `t${i}`, ok: true });
    const logs = readRunLogs();
    expect(logs).toHaveLength(50);
    expect(logs[0].topic).toBe('t54');
  });
});

describe('AI settings helpers', async () => {
  const { checkKey, checkModelCode, isMaskedKey, orderedSelection, moveItem } = await import('./aiModel.js');
  it('checks keys and model codes as the server does', () => {
    expect(checkKey('')).toBe('');
    expect(checkKey('\u2022'.repeat(8) + 'abcd')).toBe('');
    expect(isMaskedKey('\u2022'.repeat(8))).toBe(true);
    expect(checkKey('sk-or-v1-abc_DEF=')).toBe('');
    expect(checkKey('sk abc')).toMatch(/tanpa spasi/);
    expect(checkModelCode('google/gemini-2.0-flash:free')).toBe('');
    expect(checkModelCode('gpt 4')).toMatch(/tanpa spasi/);
    expect(checkModelCode(' ')).toMatch(/wajib/);
  });
  it('keeps the chosen order, once each, of models that exist', () => {
    expect(orderedSelection([3, 1, 3, 9], [{ id: 1 }, { id: 3 }])).toEqual([3, 1]);
    expect(moveItem([1, 2, 3], 2, -1)).toEqual([1, 3, 2]);
    expect(moveItem([1, 2, 3], 0, -1)).toEqual([1, 2, 3]);
  });
});

describe('question editor AI help', async () => {
  const { rowsFromModel, optionsAndKey } = await import('./editorAi.js');
  const { emptyQuestionForm } = await import('../banks/questionModel.js');
  it('turns the model options into rows of the type', () => {
    const tf = rowsFromModel(
      [
        { text: 'Bumi bulat', pair: 'Benar', is_correct: true },
        { text: 'x', is_correct: false },
      ],
      'true_false',
    );
    expect(tf.map((r) => [r.text, r.pair, r.is_correct])).toEqual([
      ['Bumi bulat', 'Benar', true],
      ['x', 'Salah', false],
    ]);
    expect(rowsFromModel([{ text: 'A', score: 8 }], 'weighted_choice')[0].score).toBe(8);
    expect(rowsFromModel({ not: 'a list' }, 'multiple_choice')).toEqual([]);
  });
  it('sends the options and the key as text', () => {
    const f = emptyQuestionForm('multiple_choice');
    f.options = rowsFromModel([{ text: '<b>3</b>' }, { text: '4', is_correct: true }], 'multiple_choice');
    expect(optionsAndKey(f)).toEqual({ options: 'A. 3\nB. 4', key: 'B' });
  });
});

describe('remedial items', async () => {
  const { formToItem, itemToForm } = await import('./generatorModel.js');
  it('goes back to the item record the remedial exam stores', () => {
    const f = itemToForm({ content: 'Kota?', type: 'short_answer', short_answer_key: 'a, b', weight: 2 });
    expect(formToItem(f)).toMatchObject({ content: 'Kota?', type: 'short_answer', short_answer_key: 'a, b', weight: 2, options: [] });
    const m = formToItem(itemToForm({ content: 'x', type: 'matching', matching_pairs: [{ left: 'A', right: '1' }] }));
    expect(m.options).toEqual([{ option_text: 'A', is_correct: true, score: 0, pair_text: '1' }]);
  });
});
