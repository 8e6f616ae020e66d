import { describe, expect, test } from 'vitest';
import { colorScale, normalizeHex, DEFAULT_PRIMARY } from './color.js';
import { pageWindow, pageCount, rowMatches } from './paging.js';
import { splitValidationMessage } from './validation.js';
import { formatScore } from './format.js';
import { countOutcomes, outcomeRows } from './outcomes.js';

describe('theme colour', () => {
  test.each([
    ['#0284c7', '#0284c7'],
    ['#0284C7', '#0284c7'],
    ['  #abc ', '#aabbcc'],
    ['0284c7', '#0284c7'],
    ['#12345', ''],
    ['red', ''],
    ['', ''],
    [null, ''],
    [42, ''],
  ])('normalize %j → %s', (input, expected) => {
    expect(normalizeHex(input)).toBe(expected);
  });

  test('a bad colour gives the default scale', () => {
    expect(colorScale('not a colour')['--primary']).toBe(DEFAULT_PRIMARY);
    expect(colorScale(undefined)).toEqual(colorScale(DEFAULT_PRIMARY));
  });

  test('scale runs from light to dark around the base', () => {
    const s = colorScale('#0284c7');
    expect(s['--primary-500']).toBe('#0284c7');
    const lum = (hex) => parseInt(hex.slice(1, 3), 16) + parseInt(hex.slice(3, 5), 16) + parseInt(hex.slice(5, 7), 16);
    const steps = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900].map((n) => lum(s[`--primary-${n}`]));
    for (let i = 1; i < steps.length; i++) expect(steps[i]).toBeLessThan(steps[i - 1]);
  });

  test.each([
    ['#4338ca', '#ffffff'],
    ['#0284c7', '#ffffff'],
    ['#facc15', '#111827'], // yellow needs dark text
    ['#ffffff', '#111827'],
  ])('text on %s is %s', (color, text) => {
    expect(colorScale(color)['--on-primary']).toBe(text);
  });
});

describe('paging', () => {
  test.each([
    [1, 1, [1]],
    [1, 2, [1, 2]],
    [1, 5, [1, 2, '…', 5]],
    [3, 5, [1, 2, 3, 4, 5]],
    [5, 10, [1, '…', 4, 5, 6, '…', 10]],
    [10, 10, [1, '…', 9, 10]],
  ])('page %i of %i', (current, last, expected) => {
    expect(pageWindow(current, last)).toEqual(expected);
  });

  test.each([
    [0, 10, 1],
    [10, 10, 1],
    [11, 10, 2],
    [100, 0, 1],
  ])('%i rows by %i → %i pages', (total, per, pages) => {
    expect(pageCount(total, per)).toBe(pages);
  });

  test('search matches any listed field, ignoring case', () => {
    const row = { name: 'Budi Santoso', nis: 2024001, kelas: null };
    expect(rowMatches(row, ['name', 'nis'], 'budi')).toBe(true);
    expect(rowMatches(row, ['name', 'nis'], '2024')).toBe(true);
    expect(rowMatches(row, ['kelas'], 'x')).toBe(false);
    expect(rowMatches(row, ['name'], '  ')).toBe(true);
  });
});

describe('validation sentences per field', () => {
  const labels = { name: 'Nama', email: 'Email', studentId: 'NIS / Username Siswa', ids: 'IDs' };
  test.each([
    ['Nama wajib diisi, IDs minimal bernilai/berjumlah 1', { name: 'Nama wajib diisi', ids: 'IDs minimal bernilai/berjumlah 1' }],
    ['Format email pada Email tidak valid', { email: 'Format email pada Email tidak valid' }],
    ['NIS / Username Siswa wajib diisi', { studentId: 'NIS / Username Siswa wajib diisi' }],
    ['Format data JSON tidak valid', {}],
    ['', {}],
  ])('%s', (message, expected) => {
    expect(splitValidationMessage(message, labels)).toEqual(expected);
  });

  test('a longer label is not taken by a shorter one', () => {
    expect(splitValidationMessage('Nama Lengkap wajib diisi', { name: 'Nama', fullName: 'Nama Lengkap' })).toEqual({
      fullName: 'Nama Lengkap wajib diisi',
    });
  });
});

describe('scores and outcomes', () => {
  test.each([
    [85, '85,00'],
    [66.666, '66,67'],
    [0, '0,00'],
    ['72.5', '72,50'],
    [null, '-'],
    ['x', '-'],
  ])('score %j reads %s', (v, out) => {
    expect(formatScore(v)).toBe(out);
  });

  test('the counts of a list add up to its length; an item without an outcome is unanswered', () => {
    const items = [{ outcome: 'correct' }, { outcome: 'partial' }, { outcome: 'wrong' }, { outcome: 'correct' }, {}];
    const counts = countOutcomes(items);
    expect(counts).toEqual({ correct: 2, partial: 1, wrong: 1, unanswered: 1 });
    expect(outcomeRows(counts).map((r) => `${r.label} ${r.count}`)).toEqual(['Benar 2', 'Sebagian benar 1', 'Salah 1', 'Tidak dijawab 1']);
  });
});
