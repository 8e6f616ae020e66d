import { describe, expect, test } from 'vitest';
import { backupFileError, missingFiles, replacedRows, resetErrors, restoreConfirmation, restoreRows, RESET_CONFIRM_TEXT } from './backupModel.js';

describe('resetErrors', () => {
  const ok = { scope: 'exam_transactions', confirm_text: RESET_CONFIRM_TEXT, password: 'rahasia' };
  test.each([
    ['a complete form', ok, []],
    ['blanks around the confirmation are fine', { ...ok, confirm_text: `  ${RESET_CONFIRM_TEXT} ` }, []],
    ['the confirmation in lower case', { ...ok, confirm_text: RESET_CONFIRM_TEXT.toLowerCase() }, ['confirm_text']],
    ['no scope chosen', { ...ok, scope: '' }, ['scope']],
    ['a scope the server does not know', { ...ok, scope: 'Factory_Reset' }, ['scope']],
    ['nothing filled', {}, ['scope', 'confirm_text', 'password']],
  ])('%s', (_name, form, keys) => {
    expect(Object.keys(resetErrors(form))).toEqual(keys);
  });
});

describe('restoreRows', () => {
  test('every counter in order, missing ones as 0', () => {
    const rows = restoreRows({ master_data: 12, cbt_core: 40, media_files: 3 });
    expect(rows.map((r) => [r.id, r.count])).toEqual([
      ['master_data', 12],
      ['cbt_core', 40],
      ['logistics', 0],
      ['evaluation', 0],
      ['media_files', 3],
    ]);
  });
});

describe('missingFiles', () => {
  const older = {
    missing_files: {
      total: 120,
      files: [
        { what: 'Logo sekolah', path: '/uploads/images/institutions/logo.png' },
        { what: 'Foto siswa Ani (N1)', path: 'uploads/photos/students/a.jpg' },
      ],
    },
  };
  test('the listed files and how many more', () => {
    expect(missingFiles(older)).toEqual({ total: 120, files: older.missing_files.files, more: 118 });
    expect(missingFiles({})).toEqual({ total: 0, files: [], more: 0 });
    expect(missingFiles({ missing_files: { total: 'x', files: [{ what: 'Favicon', path: '/uploads/branding/f.ico' }] } }).total).toBe(1);
  });
  test('the confirmation warns before an older backup is restored', () => {
    expect(restoreConfirmation(older).message).toContain('120 file unggahan yang disebut data di dalamnya (misalnya logo sekolah');
    expect(restoreConfirmation({}).message).not.toContain('file unggahan');
  });
});

describe('backupFileError', () => {
  test.each([
    [null, 'Pilih'],
    [{ name: 'Backup_all_20260101_070000.zorva' }, ''],
    [{ name: 'CADANGAN.ZIP' }, ''],
    // Any name: the server decides whether the file is a backup.
    [{ name: 'cadangan.sql' }, ''],
    [{ name: 'cadangan sekolah' }, ''],
  ])('%o', (file, expected) => {
    const msg = backupFileError(file);
    if (expected) expect(msg).toContain(expected);
    else expect(msg).toBe('');
  });
});

describe('restoreConfirmation', () => {
  test('names what the file replaces and never says saved answers stay safe', () => {
    const older = { evaluation: 60, replaced: { exam_sessions: 30, answers: 120, finished_sessions: 30, settings: 2 } };
    const c = restoreConfirmation(older);
    expect(c.message).toContain(
      'File ini akan menimpa 30 sesi ujian yang di database lebih baru daripada di file (120 jawaban tersimpan diganti isi file, 30 sesi selesai kembali belum selesai) dan 2 pengaturan.',
    );
    expect(c.message).toContain('cadangan darurat');
    expect(c.message).not.toMatch(/tetap aman/);
    expect(c.danger).toBe(true);
    // Only settings differ.
    expect(restoreConfirmation({ replaced: { settings: 1 } }).message).toContain('File ini akan menimpa 1 pengaturan.');
    // Nothing newer in the database: said so.
    const same = restoreConfirmation({ replaced: { exam_sessions: 0, answers: 0, finished_sessions: 0, settings: 0 } });
    expect(same.message).toContain('Tidak ada sesi ujian, jawaban, atau pengaturan di database yang lebih baru');
    expect(restoreConfirmation({}).message).toContain('Tidak ada sesi ujian');
  });

  test('the result lists what was replaced, in a fixed order', () => {
    const rows = replacedRows({ replaced: { exam_sessions: 3, answers: '7', settings: 'x' } });
    expect(rows.map((r) => [r.id, r.count])).toEqual([
      ['exam_sessions', 3],
      ['answers', 7],
      ['finished_sessions', 0],
      ['settings', 0],
    ]);
  });
});
