import { describe, expect, test } from 'vitest';
import { classOf, dateInput, dateToApi, examNumberRanges, formatDateRange, generateBody, generatedRooms, pagesOf, seatGrid, timeLabel } from './eventModel.js';

describe('dates and times', () => {
  test.each([
    ['2026-01-05T00:00:00Z', '2026-01-05'],
    ['2026-01-05T00:00:00+07:00', '2026-01-05'],
    ['0001-01-01T00:00:00Z', ''],
    ['', ''],
    [null, ''],
  ])('dateInput(%s)', (v, out) => expect(dateInput(v)).toBe(out));

  test('the picked date travels as that calendar date', () => {
    expect(dateToApi('2026-01-05')).toBe('2026-01-05T00:00:00Z');
    expect(dateToApi('')).toBe('');
  });

  test('ranges', () => {
    expect(formatDateRange('2026-01-05T00:00:00Z', '2026-01-09T00:00:00Z')).toBe('5 Januari 2026 – 9 Januari 2026');
    expect(formatDateRange('2026-03-01T00:00:00Z', '2026-03-01T00:00:00Z')).toBe('1 Maret 2026');
    expect(timeLabel('07:30:00')).toBe('07:30');
    expect(timeLabel('7:30')).toBe('7:30');
  });
});

describe('run body', () => {
  const form = {
    strategy: 'serial',
    level_ids: [1],
    group_ids: [],
    room_ids: ['4', 5],
    room_prefix: ' Lab ',
    display_columns: 6,
    room_capacity: '',
    seating_pattern: 'column_lane',
  };
  test('fixed strategies read rooms only', () => {
    expect(generateBody('9', form)).toEqual({ event_id: 9, strategy: 'serial', level_ids: [1], room_ids: [4, 5] });
  });
  test('classes win over levels; room-creating strategies read their own fields', () => {
    expect(generateBody(9, { ...form, strategy: 'auto_classroom', group_ids: [3] })).toEqual({
      event_id: 9,
      strategy: 'auto_classroom',
      group_ids: [3],
      use_room_prefix: true,
      room_prefix: 'Lab',
      display_columns: 6,
    });
    expect(generateBody(9, { ...form, strategy: 'paired_cross', room_capacity: 30 })).toMatchObject({
      room_ids: [4, 5],
      room_capacity: 30,
      seating_pattern: 'column_lane',
    });
    expect(generateBody(9, { ...form, strategy: 'from_student_profile' })).toEqual({
      event_id: 9,
      strategy: 'from_student_profile',
      level_ids: [1],
      display_columns: 6,
    });
  });
});

test('generated rooms are numbered with two digits at least', () => {
  const list = generatedRooms({ eventId: 3, count: 3, namePrefix: 'Lab', codePrefix: 'lab ', start: 9, capacity: 36, columns: 6 });
  expect(list.map((r) => `${r.name}/${r.code}`)).toEqual(['Lab 09/LAB-09', 'Lab 10/LAB-10', 'Lab 11/LAB-11']);
  expect(list[0]).toMatchObject({ event_id: 3, capacity: 36, display_columns: 6, is_active: true });
  expect(generatedRooms({ eventId: 1, count: 0 })).toEqual([]);
  expect(generatedRooms({ eventId: 1, count: 2, start: 99 }).map((r) => r.code)).toEqual(['R-099', 'R-100']);
});

test('print rows become one page per room and time slot', () => {
  const rows = [
    { room_id: 2, session_id: 1, seat_number: 1 },
    { room_id: 2, session_id: 1, seat_number: 2 },
    { room_id: 2, session_id: 3, seat_number: 1 },
    { room_id: 5, session_id: 1, seat_number: 1 },
  ];
  expect(pagesOf(rows).map((p) => `${p.key}:${p.rows.length}`)).toEqual(['2/1:2', '2/3:1', '5/1:1']);
  expect(pagesOf([])).toEqual([]);
});

test('seat grid of a room', () => {
  const { columns, grid } = seatGrid({ capacity: 7, display_columns: 3 }, [
    { seat_number: 2, id: 'a' },
    { seat_number: 8, id: 'b' },
  ]);
  expect(columns).toBe(3);
  expect(grid.map((line) => line.map((c) => (c ? `${c.seat}${c.allocation ? '*' : ''}` : '-')))).toEqual([
    ['1', '2*', '3'],
    ['4', '5', '6'],
    ['7', '8*', '-'],
  ]);
  expect(seatGrid({ capacity: 2, display_columns: 0 }, []).columns).toBe(5);
  expect(classOf({ group: { name: 'X-1' } })).toBe('X-1');
  expect(classOf({ level: { name: 'X' } })).toBe('X');
});

describe('exam numbers of an exam report', () => {
  const rows = (...numbers) => numbers.map((exam_number, i) => ({ id: i + 1, exam_number }));
  test.each([
    ['one run, in seat order or not', rows('PAS-251003', 'PAS-251001', 'PAS-251002'), ['PAS-251001 s.d. PAS-251003']],
    [
      'a room whose seats were given across classes: only its own numbers',
      rows('PAS-251001', 'PAS-251002', 'PAS-251003', 'PAS-251030', 'PAS-251031', 'PAS-251056'),
      ['PAS-251001 s.d. PAS-251003', 'PAS-251030', 'PAS-251031', 'PAS-251056'],
    ],
    ['zero padding kept apart', rows('E-009', 'E-010', 'E-011', 'E-12'), ['E-009 s.d. E-011', 'E-12']],
    ['different codes never join', rows('A-1', 'B-2', 'B-3', 'B-4'), ['A-1', 'B-2 s.d. B-4']],
    ['numbers without digits at the end', rows('ABC', 'ABD', '', null), ['ABC', 'ABD']],
    [
      'long student codes',
      rows('X-0012345678901234567', 'X-0012345678901234568', 'X-0012345678901234569'),
      ['X-0012345678901234567 s.d. X-0012345678901234569'],
    ],
    ['nothing', [], []],
  ])('%s', (_, list, want) => {
    expect(examNumberRanges(list)).toEqual(want);
  });

  test('two rooms of one event never name the same number', () => {
    // Cross-class seating: each room takes every other student.
    const all = Array.from({ length: 12 }, (_, i) => `PTS-${2025001 + i}`);
    const roomA = rows(...all.filter((_, i) => i % 2 === 0));
    const roomB = rows(...all.filter((_, i) => i % 2 === 1));
    const covered = (ranges) =>
      all.filter((n) =>
        ranges.some((r) => {
          const [lo, hi] = r.split(' s.d. ');
          return hi ? n >= lo && n <= hi : n === lo;
        }),
      );
    const a = covered(examNumberRanges(roomA));
    const b = covered(examNumberRanges(roomB));
    expect(a.filter((n) => b.includes(n))).toEqual([]);
    expect(a.length + b.length).toBe(12);
  });
});
