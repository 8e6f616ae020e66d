import { describe, expect, test } from 'vitest';
import { backupFileError, resetErrors, restoreRows, RESET_CONFIRM_TEXT } from './backupModel.js';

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
