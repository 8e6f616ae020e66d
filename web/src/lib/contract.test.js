// Tables of cases for the rules every screen relies on when it talks to the server.
import { describe, expect, test } from 'vitest';
import { tokenKeyFor, isLoginCall, isStaffPage, bearer } from './token.js';
import { hasPrivilege } from './privilege.js';
import { mediaUrl } from './media.js';
import { filenameFromDisposition } from './download.js';
import { failureText, isSuccessBody } from './failure.js';

describe('token choice', () => {
  test.each([
    // api path, page path, key
    ['/admin/master/privilege', '/student/dashboard', 'admin_token'],
    ['/auth/admin/login', '/admin/login', 'admin_token'],
    ['/auth/admin/login', '/', 'admin_token'],
    ['/public/settings', '/admin/dashboard', 'admin_token'],
    ['/public/settings', '/admin', 'admin_token'],
    ['/student/exam/start', '/admin/monitoring', 'admin_token'],
    ['/student/exam/start', '/student/dashboard', 'student_token'],
    ['/auth/student/login', '/student/login', 'student_token'],
    ['/public/settings', '/', 'student_token'],
    ['/public/settings', '/administrasi', 'student_token'],
    ['/public/settings', '/student/admin-info', 'student_token'],
  ])('%s from %s carries %s', (api, page, key) => {
    expect(tokenKeyFor(api, page)).toBe(key);
  });

  test('no header value without a token', () => {
    expect(bearer('')).toBe('');
    expect(bearer('abc')).toBe('Bearer abc');
  });

  test.each([
    ['/auth/admin/login', true],
    ['/auth/student/login', true],
    ['/admin/users', false],
    ['/student/exam/finish', false],
  ])('login call %s: %s', (path, expected) => {
    expect(isLoginCall(path)).toBe(expected);
  });

  test.each([
    ['/admin', true],
    ['/admin/', true],
    ['/admin/banks/3', true],
    ['/administrator', false],
    ['/', false],
  ])('staff page %s: %s', (path, expected) => {
    expect(isStaffPage(path)).toBe(expected);
  });
});

describe('privilege test', () => {
  const guru = { role: 'guru' };
  const perms = { banks: true, 'banks.mix': false, events: false, monitoring: true };
  test.each([
    // user, permissions, key, allowed
    [{ role: 'admin' }, null, 'settings', true],
    [{ role: 'admin' }, {}, 'anything.at.all', true],
    [guru, perms, 'banks', true],
    [guru, perms, 'banks.mix', false], // own flag wins over the screen's
    [guru, perms, 'banks.export_archive', true], // falls back to "banks"
    [guru, perms, 'events', false],
    [guru, perms, 'events.print', false],
    [guru, perms, 'monitoring.live_score.extra', true], // part before the FIRST dot
    [guru, perms, 'settings', false], // missing key
    [guru, perms, 'ledger.export', false], // neither key nor screen listed
    [guru, null, 'banks', false],
    [null, perms, 'banks', true],
    [guru, { banks: 'true' }, 'banks', false], // only a real true counts
    [guru, perms, '', true], // a page without a key
  ])('%j %j %s → %s', (user, permissions, key, allowed) => {
    expect(hasPrivilege(user, permissions, key)).toBe(allowed);
  });
});

describe('media paths', () => {
  test.each([
    ['https://cdn.example.org/a.png', 'https://cdn.example.org/a.png'],
    ['HTTP://host/a.png', 'HTTP://host/a.png'],
    ['/uploads/banks/3/media/a.png', '/uploads/banks/3/media/a.png'],
    ['uploads/photos/students/x.jpg', '/uploads/photos/students/x.jpg'],
    ['/storage/uploads/banks/3/media/a.png', '/uploads/banks/3/media/a.png'],
    ['storage/uploads/banks/3/media/a.png', '/uploads/banks/3/media/a.png'],
    ['/storage/avatars/u.png', '/uploads/avatars/u.png'],
    ['storage/avatars/u.png', '/uploads/avatars/u.png'],
    ['/logo.png', '/logo.png'],
    ['/images/x.png', '/images/x.png'],
    ['banks/3/media/a.png', '/uploads/banks/3/media/a.png'],
    ['a.png', '/uploads/a.png'],
    ['ftp://host/a.png', '/uploads/ftp://host/a.png'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%s → %s', (input, expected) => {
    expect(mediaUrl(input)).toBe(expected);
  });
});

describe('download names', () => {
  test.each([
    ['attachment; filename="Nilai Kelas XII.xlsx"', 'Nilai Kelas XII.xlsx'],
    ['attachment; filename=rekap.xlsx', 'rekap.xlsx'],
    ['attachment; filename=rekap.xlsx; size=10', 'rekap.xlsx'],
    ['attachment;filename="a;b.docx"', 'a;b.docx'],
    ['attachment; filename="say \\"hi\\".txt"', 'say "hi".txt'],
    ["attachment; filename*=UTF-8''Bank%20Soal%20Matematika.zip", 'Bank Soal Matematika.zip'],
    ['attachment; filename="fallback.zip"; filename*=UTF-8\'\'Ujian%20Akhir.zip', 'Ujian Akhir.zip'],
    ['attachment; FILENAME="Up.xlsx"', 'Up.xlsx'],
    ['attachment; filename="../../etc/passwd"', 'passwd'],
    ['attachment', 'default.bin'],
    ['', 'default.bin'],
    [null, 'default.bin'],
    ['attachment; filename=""', 'default.bin'],
  ])('%s → %s', (header, expected) => {
    expect(filenameFromDisposition(header, 'default.bin')).toBe(expected);
  });
});

describe('failure texts', () => {
  test.each([
    [{ status: 'fail', message: 'Access denied' }, 'Access denied'],
    [{ error: 'Endpoint not found' }, 'Endpoint not found'],
    [{ success: false, message: 'Gagal memperbarui hak akses', error: 'db down' }, 'Gagal memperbarui hak akses'],
    [{ success: false, error: 'x' }, 'x'],
    [{ errors: ['Nama wajib diisi', 'lain'] }, 'Nama wajib diisi'],
    [{ errors: [{ message: 'Baris 3 salah' }] }, 'Baris 3 salah'],
    [{ message: '', error: '', errors: [] }, 'teks layar'],
    [{ message: '   ' }, 'teks layar'],
    ['<html>Bad Gateway</html>', 'teks layar'],
    [null, 'teks layar'],
  ])('%j → %s', (body, expected) => {
    expect(failureText(body, 'teks layar')).toBe(expected);
  });

  test.each([
    [{ status: 'success', data: 1 }, true],
    [{ status: 'fail' }, false],
    [{ status: 'error' }, false],
    [{ success: true, data: {} }, true],
    [{ success: false }, false],
    [{ logs: '' }, true],
    [null, true],
  ])('success body %j: %s', (body, expected) => {
    expect(isSuccessBody(body)).toBe(expected);
  });
});
