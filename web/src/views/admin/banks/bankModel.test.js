import { describe, expect, it } from 'vitest';
import {
  parseComposition,
  serializeComposition,
  checkComposition,
  percentsFromCounts,
  formFromBank,
  bankPayload,
  checkBankForm,
  emptyBankForm,
  bulkDeleteText,
} from './bankModel.js';
import { TYPE_IDS } from '../../../lib/questionTypes.js';

const withCounts = (counts) => parseComposition('').map((r) => ({ ...r, ...(counts[r.type] || {}) }));

describe('composition', () => {
  it('reads a stored configuration, fills the nine types and sends them all back', () => {
    const rows = parseComposition('{"multiple_choice":{"count":20,"percent":80,"label":"PG","color":"#112233"},"essay":{"count":"2"},"x":{}}');
    expect(rows.map((r) => r.type)).toEqual(TYPE_IDS);
    expect(rows[0]).toMatchObject({ label: 'PG', count: 20, percent: 80, color: '#112233' });
    expect(rows.find((r) => r.type === 'essay')).toMatchObject({ label: 'Uraian', count: 2, percent: 0 });
    const sent = JSON.parse(serializeComposition(rows));
    expect(Object.keys(sent)).toEqual(TYPE_IDS);
    expect(sent.multiple_choice).toEqual({ label: 'PG', count: 20, percent: 80, color: '#112233' });
  });

  it.each([['not json'], ['[1,2]'], [''], [null]])('an unreadable configuration (%j) is an empty composition', (text) => {
    const rows = parseComposition(text);
    expect(rows).toHaveLength(9);
    expect(rows.every((r) => r.count === 0 && r.percent === 0)).toBe(true);
  });

  it.each([
    ['no type with a count', {}, true, 0],
    ['shares of the used types add up to 100', { multiple_choice: { count: 20, percent: 80 }, essay: { count: 2, percent: 20 } }, true, 100],
    ['a share of an unused type does not count', { multiple_choice: { count: 20, percent: 100 }, essay: { count: 0, percent: 30 } }, true, 100],
    ['shares short of 100', { multiple_choice: { count: 20, percent: 70 }, essay: { count: 2, percent: 20 } }, false, 90],
    ['shares over 100', { multiple_choice: { count: 10, percent: 100 }, sorting: { count: 1, percent: 5 } }, false, 105],
  ])('%s', (_name, counts, ok, percent) => {
    const check = checkComposition(withCounts(counts));
    expect(check.ok).toBe(ok);
    expect(check.percent).toBe(percent);
    if (!ok) expect(check.message).toContain(`${percent}%`);
  });

  it('shares from counts add up to exactly 100', () => {
    const rows = percentsFromCounts(withCounts({ multiple_choice: { count: 1 }, essay: { count: 1 }, sorting: { count: 1 } }));
    const used = rows.filter((r) => r.count);
    expect(used.map((r) => r.percent).sort()).toEqual([33, 33, 34]);
    expect(rows.filter((r) => !r.count).every((r) => r.percent === 0)).toBe(true);
    expect(checkComposition(rows).ok).toBe(true);
  });
});

describe('bank form', () => {
  it('fills from a bank with its collaborators (not the owner) and sends every field', () => {
    const form = formFromBank({
      code: 'MTK-7',
      title: 'PTS Matematika',
      subject_id: 4,
      owner_id: 2,
      passing_grade: 70,
      total_score: 100,
      complex_scoring_mode: 'partial',
      is_active: false,
      question_config: '{"essay":{"count":5,"percent":100}}',
      accesses: [{ user_id: 9 }, { user_id: 2 }, { user_id: 9 }],
    });
    expect(form.collaborators).toEqual([9]);
    const body = bankPayload({ ...form, code: ' MTK-7 ' });
    expect(body).toMatchObject({
      code: 'MTK-7',
      title: 'PTS Matematika',
      subject_id: 4,
      passing_grade: 70,
      complex_scoring_mode: 'partial',
      is_active: false,
      collaborators: [9],
    });
    expect(JSON.parse(body.question_config).essay).toMatchObject({ count: 5, percent: 100 });
  });

  it.each([
    [0, 0],
    ['0', 0],
    [62.5, 62.5],
    ['', undefined],
    [null, undefined],
  ])('sends the KKM %j as %j (blank: not sent, the server keeps its default)', (shown, sent) => {
    const body = bankPayload({ ...emptyBankForm(), passing_grade: shown, is_active: false });
    expect(body.passing_grade).toBe(sent);
    expect('passing_grade' in JSON.parse(JSON.stringify(body))).toBe(sent !== undefined);
    expect(body.is_active).toBe(false);
  });

  it('checks code, title, subject, grades and composition', () => {
    const f = emptyBankForm();
    expect(Object.keys(checkBankForm(f)).sort()).toEqual(['code', 'subject_id', 'title']);
    const ok = { ...f, code: 'A', title: 'B', subject_id: 3 };
    expect(checkBankForm(ok)).toEqual({});
    expect(checkBankForm({ ...ok, passing_grade: 120 }).passing_grade).toMatch(/melebihi/);
    expect(checkBankForm({ ...ok, composition: withCounts({ essay: { count: 2, percent: 50 } }) }).composition).toMatch(/100%/);
  });

  it('words the answer of a bulk delete', () => {
    expect(bulkDeleteText({ deleted: 1, skipped: 1, skippedCodes: ['PTS-1'] })).toBe(
      '1 bank soal dihapus. 1 bank soal dilewati karena dipakai jadwal ujian: PTS-1.',
    );
    expect(bulkDeleteText({ deleted: 0, skipped: 0, skippedCodes: [] })).toBe('Tidak ada bank soal yang dihapus.');
  });
});
