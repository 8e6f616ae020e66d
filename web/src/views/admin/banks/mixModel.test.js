import { describe, it, expect } from 'vitest';
import { emptyMixForm, parentRow, mixFormFromBank, mixPayload, plannedTotal, checkMixForm, groupMixRefusals, countByType } from './mixModel.js';

describe('mixed-bank form', () => {
  it('sends parent ids as numbers and compositions keyed by id, zero type counts left out', () => {
    const f = { ...emptyMixForm(), code: ' MIX-1 ', title: 'Campuran', subject_id: '3' };
    const a = parentRow(4);
    a.total_random = '5';
    const b = parentRow(7);
    b.mode = 'per_type';
    b.types.essay = 2;
    b.types.multiple_choice = '3';
    f.parents = [a, b];
    expect(mixPayload(f)).toEqual({
      code: 'MIX-1',
      title: 'Campuran',
      subject_id: 3,
      passing_grade: 0,
      complex_scoring_mode: 'partial',
      is_active: true,
      parent_bank_ids: [4, 7],
      bank_compositions: { 4: { mode: 'random', total_random: 5 }, 7: { mode: 'per_type', type_compositions: { multiple_choice: 3, essay: 2 } } },
    });
    expect(plannedTotal(f)).toBe(10);
  });

  it('reads a stored mixed bank back (string or object configuration)', () => {
    const cfg = {
      parent_bank_ids: [4, 7],
      bank_compositions: { 4: { mode: 'random', total_random: 2 }, 7: { mode: 'per_type', type_compositions: { essay: 1 } } },
    };
    for (const question_config of [JSON.stringify(cfg), cfg]) {
      const f = mixFormFromBank({ code: 'M', title: 'T', is_active: false, question_config });
      expect(f.is_active).toBe(false);
      expect(f.parents.map((p) => [p.bank_id, p.mode, p.total_random, p.types.essay])).toEqual([
        [4, 'random', 2, 0],
        [7, 'per_type', 0, 1],
      ]);
    }
    expect(mixFormFromBank({ question_config: 'not json' }).parents).toEqual([]);
  });

  it('asks for code, title and at least one question', () => {
    expect(Object.keys(checkMixForm(emptyMixForm())).sort()).toEqual(['code', 'parents', 'title']);
    const f = { ...emptyMixForm(), code: 'a', title: 'b', parents: [parentRow(1)] };
    expect(checkMixForm(f).parents).toMatch(/jumlah soal/);
    f.parents[0].total_random = 1;
    expect(checkMixForm(f)).toEqual({});
  });

  it('groups the availability sentences by bank, titles with brackets kept whole', () => {
    const groups = groupMixRefusals({
      'Bank A (Acak)': "Dari bank 'Bank A' hanya tersedia 3 soal, Anda meminta 5 soal acak.",
      'IPA (Kelas 7) (essay)': "Dari bank 'IPA (Kelas 7)' hanya tersedia 0 soal untuk tipe essay, Anda meminta 2 soal.",
      'IPA (Kelas 7) (matching)': 'x',
    });
    expect(groups.map((g) => [g.bank, g.sentences.length])).toEqual([
      ['Bank A', 1],
      ['IPA (Kelas 7)', 2],
    ]);
  });

  it('counts questions per type', () => {
    const m = countByType([{ type: 'essay' }, { type: 'essay' }, { type: 'odd' }]);
    expect(m.essay).toBe(2);
    expect(m.multiple_choice).toBe(0);
    expect(m.odd).toBeUndefined();
  });
});
