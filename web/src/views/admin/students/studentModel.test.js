import { describe, expect, test } from 'vitest';
import {
  createPayload,
  updatePayload,
  formFromStudent,
  emptyStudentForm,
  groupsOfLevel,
  importOutcome,
  photoOutcome,
  takenSplit,
  passwordProblem,
} from './studentModel.js';

const listed = {
  id: 7,
  student_id: '2024001',
  name: 'Siti Aminah',
  level_id: 3,
  group_id: 5,
  program_id: 1,
  session_name: 'Sesi 2',
  room_name: 'R01',
  religion: 'Islam',
  status: 'active',
  password_plain: 'rahasia1',
};

describe('create', () => {
  test('sends the required fields and only the optional ones that are filled', () => {
    const form = { ...emptyStudentForm(), student_id: ' 2024009 ', name: 'Budi ', password: 'abc123', level_id: '3', group_id: '5' };
    expect(createPayload(form)).toEqual({ student_id: '2024009', name: 'Budi', password: 'abc123', level_id: 3, group_id: 5 });
  });

  test('a chosen program, room, session and religion go along', () => {
    const form = {
      ...emptyStudentForm(),
      student_id: 'x',
      name: 'y',
      password: 'p',
      level_id: 1,
      group_id: 2,
      program_id: '4',
      room_name: 'R02',
      session_name: 'Sesi 1',
      religion: 'Hindu',
    };
    expect(createPayload(form)).toMatchObject({ program_id: 4, room_name: 'R02', session_name: 'Sesi 1', religion: 'Hindu' });
  });
});

describe('update', () => {
  test('an unchanged password is not sent, so the stored hash is not rewritten', () => {
    const form = formFromStudent(listed);
    const body = updatePayload(form, listed.password_plain);
    expect(body).not.toHaveProperty('password');
    expect(body).toMatchObject({ religion: 'Islam', program_id: 1, status: 'active' });
  });

  test('a changed password is sent', () => {
    const form = { ...formFromStudent(listed), password: 'baru123' };
    expect(updatePayload(form, listed.password_plain).password).toBe('baru123');
  });

  test('a removed program is sent as 0 (clears it); an emptied religion is sent empty', () => {
    const form = { ...formFromStudent(listed), program_id: '', religion: '' };
    const body = updatePayload(form, listed.password_plain);
    expect(body.program_id).toBe(0);
    expect(body.religion).toBe('');
  });

  test('blocking is sent as the status', () => {
    expect(updatePayload({ ...formFromStudent(listed), status: 'blocked' }, '').status).toBe('blocked');
  });
});

test('classes of a level', () => {
  const groups = [
    { id: 1, level_id: 1 },
    { id: 2, level_id: 2 },
    { id: 3, level_id: 1 },
  ];
  expect(groupsOfLevel(groups, '1').map((g) => g.id)).toEqual([1, 3]);
  expect(groupsOfLevel(groups, '')).toHaveLength(3);
});

describe('import answers', () => {
  test('counts and reasons of a student import', () => {
    const out = importOutcome({
      imported: 40,
      created: 37,
      updated: 3,
      refused: 2,
      refused_rows: [
        { row: 9, student_id: '', reason: 'Username kosong' },
        { row: 12, student_id: 'A1', reason: 'Level kosong' },
      ],
    });
    expect(out.taken).toBe(40);
    expect(takenSplit(out.created, out.updated)).toBe('37 baru, 3 diperbarui');
    expect(out.refused).toBe(2);
    expect(out.items[0]).toEqual({ where: 'Baris 9', code: '', reason: 'Username kosong' });
    expect(out.notes).toEqual([]);
  });

  test('rows taken with a remark come as notes', () => {
    const out = importOutcome({ imported: 1, warnings: [{ row: 4, student_id: 'A2', message: 'Agama "Protestan" tidak dikenali' }] });
    expect(out.notes).toEqual([{ where: 'Baris 4', code: 'A2', reason: 'Agama "Protestan" tidak dikenali' }]);
  });

  test('an answer without data gives no counts', () => {
    expect(importOutcome(undefined)).toEqual({ taken: null, created: null, updated: null, refused: null, items: [], notes: [] });
    expect(takenSplit(null, null)).toBe('');
  });

  test('photo archive', () => {
    const out = photoOutcome({ linked: 2, refused: 1, refused_files: [{ file: '999.jpg', student_id: '999', reason: 'Siswa tidak ditemukan' }] });
    expect(out).toEqual({ taken: 2, refused: 1, items: [{ where: '999.jpg', code: '999', reason: 'Siswa tidak ditemukan' }] });
  });
});

describe('the password rule the server applies', () => {
  test.each([
    ['four characters', '1234', '', 'Password minimal 6 karakter (terisi 4).'],
    ['five letters of two bytes each', 'ééééé', '', 'Password minimal 6 karakter (terisi 5).'],
    ['six characters', '123456', '', ''],
    ['72 bytes', 'k'.repeat(72), '', ''],
    ['73 bytes', 'k'.repeat(73), '', 'Password terlalu panjang (maksimal 72 byte).'],
    ['37 accented letters in 74 bytes', 'é'.repeat(37), '', 'Password terlalu panjang (maksimal 72 byte).'],
    ['the short one the student holds, unchanged', '1234', '1234', ''],
    ['another short one', '4321', '1234', 'Password minimal 6 karakter (terisi 4).'],
  ])('%s', (_, password, held, problem) => {
    expect(passwordProblem(password, held)).toBe(problem);
  });
});
