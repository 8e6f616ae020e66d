import { describe, expect, it } from 'vitest';
import { cellState, groupsFor, hasScore, schedulesFor, scoreMark, viewRows } from './ledgerModel.js';
import { ledgerQuery } from '../../../api/ledger.js';

const schedules = [
  { id: 1, event_id: 7, schedule_banks: [{ bank: { subject_id: 3 } }] },
  { id: 2, event_id: 7, schedule_banks: [] },
  { id: 3, schedule_banks: [{ bank: { subject: { id: 3 } } }] },
];

describe('ledger choices', () => {
  it('offers the schedules of the chosen event and subject', () => {
    expect(schedulesFor(schedules, 0, 0).map((s) => s.id)).toEqual([1, 2, 3]);
    expect(schedulesFor(schedules, 7, 0).map((s) => s.id)).toEqual([1, 2]);
    expect(schedulesFor(schedules, 0, 3).map((s) => s.id)).toEqual([1, 3]);
    expect(schedulesFor(schedules, 7, 3).map((s) => s.id)).toEqual([1]);
  });

  it("offers a schedule's classes with exam sessions", () => {
    const groups = [{ id: 1 }, { id: 2 }, { id: 3 }];
    expect(groupsFor(groups, { 5: [3, 1] }, 5).map((g) => g.id)).toEqual([1, 3]);
    expect(groupsFor(groups, { 5: [3] }, 0)).toHaveLength(3);
    expect(groupsFor(groups, {}, 6)).toHaveLength(3);
  });

  it('sends all four ids, 0 when not chosen', () => {
    expect(ledgerQuery({ eventId: 4, subjectId: '', scheduleId: null, groupId: undefined })).toEqual({
      event_id: 4,
      subject_id: 0,
      schedule_id: 0,
      group_id: 0,
    });
  });
});

describe('ledger matrix', () => {
  it('marks scores as the workbook does', () => {
    expect(scoreMark(null, 75)).toBe(null);
    expect(scoreMark(74.99, 75)).toBe('below');
    expect(scoreMark(75, 75)).toBe('');
    expect(scoreMark(90, 75)).toBe('excellent');
    expect(scoreMark(10, 0)).toBe('');
  });

  it('searches by name and sorts any column, empty scores last', () => {
    const rows = [
      { id: 1, name: 'Budi', total: 80, rank: 2, scores: { 9: 80 } },
      { id: 2, name: 'Ani', total: 90, rank: 1, scores: { 9: null } },
      { id: 3, name: 'Citra', total: 10, rank: 3, scores: { 9: 10 } },
    ];
    expect(viewRows(rows, { search: 'i' }).map((r) => r.name)).toEqual(['Ani', 'Budi', 'Citra']);
    expect(viewRows(rows, { search: 'bu' }).map((r) => r.id)).toEqual([1]);
    expect(viewRows(rows, { sortKey: 'total', sortDir: 'desc' }).map((r) => r.id)).toEqual([2, 1, 3]);
    expect(viewRows(rows, { sortKey: '9', sortDir: 'desc' }).map((r) => r.id)).toEqual([1, 3, 2]);
    expect(viewRows(rows, { sortKey: '9', sortDir: 'asc' }).map((r) => r.id)).toEqual([3, 1, 2]);
  });

  it('tells a finished score, an exam under way and one never sat apart; only students with a score are ranked', () => {
    const finished = { id: 1, name: 'Ani', total: 80, rank: 1, scores: { 9: 80, 10: null }, running: [] };
    const taking = { id: 2, name: 'Budi', total: 0, rank: null, scores: { 9: null, 10: null }, running: [9] };
    const absent = { id: 3, name: 'Citra', total: 0, rank: null, scores: { 9: null, 10: null }, running: [] };
    expect([cellState(finished, 9), cellState(finished, 10), cellState(taking, 9), cellState(taking, '10'), cellState(absent, 9)]).toEqual([
      'scored',
      'none',
      'running',
      'none',
      'none',
    ]);
    expect([finished, taking, absent].map(hasScore)).toEqual([true, false, false]);
    // Without a score: last by total and by rank, whichever way.
    for (const dir of ['asc', 'desc']) {
      expect(viewRows([taking, absent, finished], { sortKey: 'total', sortDir: dir })[0].id).toBe(1);
      expect(viewRows([taking, absent, finished], { sortKey: 'rank', sortDir: dir })[0].id).toBe(1);
    }
  });
});
