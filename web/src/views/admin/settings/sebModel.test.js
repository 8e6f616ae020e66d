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

  test('an empty settings password is not sent', () => {
    const form = { start_url: ' http://x/ ', admin_password: '123456', quit_password: 'abcdef', settings_password: '' };
    expect(sebRequest(form)).toEqual({ start_url: 'http://x/', admin_password: '123456', quit_password: 'abcdef' });
    expect(sebRequest({ ...form, settings_password: 'kunci' }).settings_password).toBe('kunci');
  });
});
