import { describe, it, expect } from 'vitest';
import { groupFindings, scoreTone, checkWeight, severity } from './auditModel.js';

describe('rule audit', () => {
  it('groups findings by question in number order, the worst first, keeping a suggested weight', () => {
    const groups = groupFindings([
      { question_id: 9, question_number: 3, severity: 'info', issue_type: 'a', current_weight: 1 },
      { question_id: 4, question_number: 1, severity: 'warning', issue_type: 'b', current_weight: 2 },
      { question_id: 9, question_number: 3, severity: 'danger', issue_type: 'c', current_weight: 1, suggested_weight: 3 },
    ]);
    expect(groups.map((g) => g.question_id)).toEqual([4, 9]);
    expect(groups[1].findings.map((f) => f.issue_type)).toEqual(['c', 'a']);
    expect(groups[1].suggested_weight).toBe(3);
    expect(groups[0].suggested_weight).toBe(0);
    expect(groupFindings(undefined)).toEqual([]);
  });

  it('names severities and bands the score', () => {
    expect(severity('danger').label).toBe('Kritis');
    expect(severity('odd').label).toBe('odd');
    expect([100, 80, 67, 50, 49, 0].map(scoreTone)).toEqual(['success', 'success', 'warning', 'warning', 'danger', 'danger']);
  });

  it('takes only weights above zero', () => {
    expect(checkWeight('2.5')).toBe('');
    expect(checkWeight(1000)).toBe('');
    expect(checkWeight('0')).toMatch(/lebih dari 0/);
    expect(checkWeight('')).toMatch(/angka/);
    expect(checkWeight('abc')).toMatch(/angka/);
  });
});
