import { describe, expect, test } from 'vitest';
import { sebErrors, sebRequest, studentLoginUrl } from './sebModel.js';

describe('Safe Exam Browser form', () => {
  test('the proposed address is the student login of this server', () => {
    expect(studentLoginUrl('http://192.168.1.10:8080')).toBe('http://192.168.1.10:8080/student/login');
    expect(studentLoginUrl('http://ujian.local/')).toBe('http://ujian.local/student/login');
  });

  test.each([
    ['everything missing', {}, ['start_url', 'admin_password', 'quit_password']],
    ['passwords of 5', { start_url: 'http://x', admin_password: '12345', quit_password: 'abcde' }, ['admin_password', 'quit_password']],
    ['passwords of 6', { start_url: 'http://x', admin_password: '123456', quit_password: 'abcdef' }, []],
    ['a blank address', { start_url: '  ', admin_password: '123456', quit_password: 'abcdef' }, ['start_url']],
  ])('%s', (_name, form, fields) => {
    expect(Object.keys(sebErrors(form))).toEqual(fields);
  });

  test.each([
    ['javascript:alert(1)', false],
    ['file:///C:/ujian.html', false],
    ['ftp://192.168.1.10/', false],
    ['192.168.1.10/student/login', false],
    ['http://', false],
    ['https:///student/login', false],
    ['http://192.168.1.10/ujian siswa', false],
    ['http://user@/x', false],
    ['http://:8080/', false],
    ['http://192.168.1.10:8080/student/login', true],
    ['HTTPS://ujian.sekolah.sch.id/student/login', true],
    ['http://[fe80::1]:8080/', true],
    [' https://ujian.local/?a=1&b=2#x ', true],
  ])('start address %s', (address, ok) => {
    const errors = sebErrors({ start_url: address, admin_password: '123456', quit_password: 'abcdef' });
    expect(errors.start_url).toBe(ok ? undefined : 'Alamat awal ujian harus berupa alamat web yang diawali http:// atau https://');
  });

  test('an empty settings password is not sent', () => {
    const form = { start_url: ' http://x/ ', admin_password: '123456', quit_password: 'abcdef', settings_password: '' };
    expect(sebRequest(form)).toEqual({ start_url: 'http://x/', admin_password: '123456', quit_password: 'abcdef' });
    expect(sebRequest({ ...form, settings_password: 'kunci' }).settings_password).toBe('kunci');
  });
});
