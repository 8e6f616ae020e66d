import { describe, expect, it } from 'vitest';
import {
  targetNote,
  toZoneInput,
  fromZoneInput,
  windowState,
  scheduleBadge,
  emptyForm,
  formFromSchedule,
  requestFromForm,
  checkForm,
  typeOrderList,
  moveItem,
  needsForce,
  voidedMap,
  questionsByBank,
  QUESTION_TYPES,
} from './scheduleModel.js';

describe('window in the server zone', () => {
  const cases = [
    // [instant, zone, shown]
    ['2030-01-05T00:30:00Z', 'Asia/Jakarta', '2030-01-05T07:30'],
    ['2030-01-05T07:30:00+07:00', 'Asia/Makassar', '2030-01-05T08:30'],
    ['2030-07-01T12:00:00Z', 'Europe/Berlin', '2030-07-01T14:00'],
    ['2030-01-01T12:00:00Z', 'Europe/Berlin', '2030-01-01T13:00'],
    ['2030-01-05T23:59:00-05:00', 'UTC', '2030-01-06T04:59'],
  ];
  it.each(cases)('%s in %s shows %s and reads back', (iso, zone, shown) => {
    expect(toZoneInput(iso, zone)).toBe(shown);
    const back = fromZoneInput(shown, zone);
    expect(Date.parse(back)).toBe(Date.parse(iso));
  });
  it('writes the zone offset', () => {
    expect(fromZoneInput('2030-01-05T07:30', 'Asia/Jakarta')).toBe('2030-01-05T07:30:00+07:00');
    expect(fromZoneInput('2030-01-05T07:30', 'UTC')).toBe('2030-01-05T07:30:00+00:00');
    expect(fromZoneInput('2030-07-01T14:00', 'Europe/Berlin')).toBe('2030-07-01T14:00:00+02:00');
  });
  it('refuses what is not a wall time', () => {
    expect(fromZoneInput('', 'UTC')).toBe('');
    expect(fromZoneInput('05/01/2030', 'UTC')).toBe('');
    expect(toZoneInput('bukan waktu', 'UTC')).toBe('');
  });
  it('an unknown zone falls back to the browser zone instead of failing', () => {
    expect(() => toZoneInput('2030-01-05T00:30:00Z', 'Mars/Olympus')).not.toThrow();
    expect(fromZoneInput('2030-01-05T07:30', 'Mars/Olympus')).toMatch(/^2030-01-05T07:30:00[+-]\d\d:\d\d$/);
  });
});

describe('schedule form', () => {
  it('builds the request body', () => {
    const form = emptyForm();
    Object.assign(form, {
      title: '  PTS Matematika ',
      start: '2030-01-05T07:30',
      end: '2030-01-05T09:30',
      event_id: '3',
      bank_ids: [5, 2],
      group_ids: [7],
      students: [{ id: 9 }],
      random_questions: false,
    });
    const body = requestFromForm(form, 'Asia/Jakarta');
    expect(body).toMatchObject({
      event_id: 3,
      title: 'PTS Matematika',
      start_datetime: '2030-01-05T07:30:00+07:00',
      end_datetime: '2030-01-05T09:30:00+07:00',
      bank_ids: [5, 2],
      group_ids: [7],
      student_ids: [],
      random_questions: false,
      random_options: true,
      must_answer_all: true,
      target_type: 'group',
    });
    expect(JSON.parse(body.type_order)).toEqual(QUESTION_TYPES.map((t) => t.value));
    form.target_type = 'student';
    form.event_id = '';
    const single = requestFromForm(form, 'Asia/Jakarta');
    expect(single.group_ids).toEqual([]);
    expect(single.student_ids).toEqual([9]);
    expect(single.event_id).toBeNull();
  });

  it('reads a stored schedule back into the form', () => {
    const form = formFromSchedule(
      {
        title: 'UAS',
        start_datetime: '2030-01-05T00:30:00Z',
        end_datetime: '2030-01-05T02:30:00Z',
        type_order: '["essay", "matching"]',
        target_religion: 'ALL',
        random_questions: false,
        prevent_cheating: true,
        schedule_banks: [
          { bank_id: 8, sequence: 2 },
          { bank_id: 4, sequence: 1 },
        ],
        schedule_groups: [{ group_id: 3 }],
      },
      'Asia/Jakarta',
    );
    expect(form.start).toBe('2030-01-05T07:30');
    expect(form.bank_ids).toEqual([4, 8]);
    expect(form.group_ids).toEqual([3]);
    expect(form.type_order.slice(0, 2)).toEqual(['essay', 'matching']);
    expect(form.type_order).toHaveLength(9);
    expect(form.target_religion).toBe('');
    expect(form.random_questions).toBe(false);
    expect(form.show_result).toBe(false);
  });

  it('names what is missing', () => {
    const form = emptyForm();
    expect(Object.keys(checkForm(form)).sort()).toEqual(['bank_ids', 'end', 'start', 'target', 'title']);
    Object.assign(form, { title: 'Ujian', start: '2030-01-05T09:00', end: '2030-01-05T08:00', bank_ids: [1], group_ids: [1] });
    expect(checkForm(form)).toEqual({ end: 'Waktu selesai harus setelah waktu mulai.' });
    form.end = form.start;
    expect(checkForm(form)).toEqual({});
    form.target_type = 'student';
    expect(checkForm(form)).toEqual({ target: 'Pilih setidaknya satu siswa.' });
  });

  it('orders lists', () => {
    expect(moveItem(['a', 'b', 'c'], 2, -1)).toEqual(['a', 'c', 'b']);
    expect(moveItem(['a', 'b', 'c'], 0, -1)).toEqual(['a', 'b', 'c']);
    expect(typeOrderList('bukan json')).toHaveLength(9);
    expect(typeOrderList('["essay","essay","unknown"]')[0]).toBe('essay');
  });
});

describe('list rules', () => {
  it('tells the window state', () => {
    const s = { start_datetime: '2030-01-05T07:00:00Z', end_datetime: '2030-01-05T09:00:00Z' };
    expect(windowState(s, Date.parse('2030-01-05T06:59:59Z'))).toBe('upcoming');
    expect(windowState(s, Date.parse('2030-01-05T07:00:00Z'))).toBe('ongoing');
    expect(windowState(s, Date.parse('2030-01-05T09:00:01Z'))).toBe('past');
  });
  it('a schedule switched off says so before its window', () => {
    const s = { start_datetime: '2030-01-05T07:00:00Z', end_datetime: '2030-01-05T09:00:00Z', is_active: false };
    const during = Date.parse('2030-01-05T08:00:00Z');
    expect(scheduleBadge(s, during)).toEqual({ state: 'inactive', label: 'Nonaktif · berlangsung' });
    expect(scheduleBadge({ ...s, is_active: true }, during)).toEqual({ state: 'ongoing', label: 'Berlangsung' });
    expect(scheduleBadge({ ...s, is_archived: true }, during).state).toBe('ongoing');
  });
  it('offers the forced delete only for the history refusal', () => {
    expect(needsForce('jadwal ini memiliki 2 data riwayat ... gunakan opsi Hapus Paksa (Force Delete)')).toBe(true);
    expect(needsForce('tidak dapat menghapus jadwal: ada 1 peserta yang sedang aktif mengerjakan ujian')).toBe(false);
  });
  it('reads voided items and groups questions by bank', () => {
    const map = voidedMap('[{"question_id": 5, "policy": "drop"}, null, {"policy": "x"}]');
    expect([...map.keys()]).toEqual([5]);
    expect(voidedMap('rusak').size).toBe(0);
    const groups = questionsByBank([
      { id: 1, bank_id: 2, bank: { title: 'B' } },
      { id: 2, bank_id: 1 },
      { id: 3, bank_id: 2 },
    ]);
    expect(groups.map((g) => [g.title, g.questions.map((q) => q.id)])).toEqual([
      ['B', [1, 3]],
      ['Bank #1', [2]],
    ]);
  });
});

describe('targetNote', () => {
  const classes = [{ group_id: 1 }];
  it.each([
    ['with participants', { participants: [{ id: 1 }], schedule_groups: classes, target_religion: 'BUDDHA' }, ''],
    [
      'a religion nobody of the classes has',
      { participants: [], schedule_groups: classes, target_religion: 'BUDDHA' },
      'Belum ada peserta: tidak ada siswa aktif beragama Buddha di kelas sasaran. Periksa kolom Agama di Data Siswa.',
    ],
    [
      'a religion the form does not list',
      { participants: [], schedule_groups: classes, target_religion: 'PROTESTAN' },
      'Belum ada peserta: tidak ada siswa aktif beragama PROTESTAN di kelas sasaran. Periksa kolom Agama di Data Siswa.',
    ],
    ['every religion', { participants: [], schedule_groups: classes, target_religion: 'ALL' }, 'Belum ada peserta: kelas sasaran tidak memiliki siswa aktif.'],
    ['no class', { participants: null, schedule_groups: [], target_religion: '' }, 'Belum ada peserta: jadwal ini belum memiliki kelas sasaran.'],
    [
      'chosen students',
      { participants: [], target_type: 'student', schedule_groups: classes },
      'Belum ada peserta: tidak ada siswa aktif di antara siswa yang dipilih.',
    ],
    [
      'participants, and students of other religions left out',
      {
        participants: [{ id: 1 }],
        schedule_groups: classes,
        target_religion: 'KATOLIK',
        left_out: { total: 27, other_religion: 27, no_religion: 0, unknown_religion: 0, unknown_religions: [] },
      },
      '27 siswa aktif kelas sasaran tidak ikut karena ujian ini khusus Katolik: 27 beragama lain.',
    ],
    [
      'participants, and religions to check',
      {
        participants: [{ id: 1 }],
        schedule_groups: classes,
        target_religion: 'KRISTEN',
        left_out: { total: 5, other_religion: 2, no_religion: 1, unknown_religion: 2, unknown_religions: ['Kristen Injili', 'Nasrani'] },
      },
      '5 siswa aktif kelas sasaran tidak ikut karena ujian ini khusus Kristen: 2 beragama lain, 1 belum diisi agamanya, 2 dengan agama yang tidak dikenali ("Kristen Injili", "Nasrani"). Periksa kolom Agama di Data Siswa.',
    ],
    [
      'nobody enrolled, everyone left out',
      { participants: [], schedule_groups: classes, target_religion: 'HINDU', left_out: { total: 3, other_religion: 3, no_religion: 0, unknown_religion: 0 } },
      'Belum ada peserta: tidak ada siswa aktif beragama Hindu di kelas sasaran. 3 siswa aktif kelas sasaran tidak ikut karena ujian ini khusus Hindu: 3 beragama lain. Periksa kolom Agama di Data Siswa.',
    ],
  ])('%s', (_, schedule, note) => {
    expect(targetNote(schedule)).toBe(note);
  });
});
