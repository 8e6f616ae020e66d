import { describe, expect, test } from 'vitest';
import { guardRedirect, fallbackPath, missingPrivilege } from './guards.js';

const none = { staffToken: '', staffUser: null, permissions: null, studentToken: '', student: null };
const admin = { ...none, staffToken: 't', staffUser: { role: 'admin' } };
const guru = { ...none, staffToken: 't', staffUser: { role: 'guru' }, permissions: { banks: true, settings: false } };
const student = { ...none, studentToken: 's', student: { name: 'Ani' } };
const tokenOnly = { ...none, studentToken: 's' };

describe('page guards', () => {
  test.each([
    ['staff page, nobody', { staff: true }, none, '/admin/login'],
    ['staff page, only a student', { staff: true }, student, '/admin/login'],
    ['staff page, admin', { staff: true }, admin, null],
    ['privileged page, admin', { staff: true, privilege: 'settings' }, admin, null],
    ['privileged page, guru allowed', { staff: true, privilege: 'banks.mix' }, guru, null],
    ['privileged page, guru refused: the page says why', { staff: true, privilege: 'settings' }, guru, null],
    ['privileged page, nobody', { staff: true, privilege: 'settings' }, none, '/admin/login'],
    ['staff login, logged in', { staffGuest: true }, guru, '/admin/dashboard'],
    ['staff login, logged out', { staffGuest: true }, student, null],
    ['student page, nobody', { student: true }, none, '/student/login'],
    ['student page, token without profile', { student: true }, tokenOnly, '/student/login'],
    ['student page, staff only', { student: true }, admin, '/student/login'],
    ['student page, student', { student: true }, student, null],
    ['student login, logged in', { studentGuest: true }, student, '/student/dashboard'],
    ['student login, token without profile', { studentGuest: true }, tokenOnly, null],
    ['student login, staff only', { studentGuest: true }, admin, null],
  ])('%s', (_name, meta, session, expected) => {
    expect(guardRedirect({ meta }, session)).toBe(expected);
  });

  test.each([
    ['no privilege needed', {}, guru, ''],
    ['admin', { privilege: 'settings' }, admin, ''],
    ['guru allowed', { privilege: 'banks.mix' }, guru, ''],
    ['guru refused', { privilege: 'settings' }, guru, 'settings'],
    ['guru, key missing from the map', { privilege: 'ledger' }, guru, 'ledger'],
    ['nobody signed in (the guard sends to the login)', { privilege: 'settings' }, none, ''],
  ])('missing privilege: %s', (_name, meta, session, expected) => {
    expect(missingPrivilege(meta, session)).toBe(expected);
  });

  test.each([
    ['/', '/student/login'],
    ['/anything', '/student/login'],
    ['/student/unknown', '/student/login'],
    ['/admin/unknown', '/admin/dashboard'],
    ['/admin/banks/3/zzz', '/admin/dashboard'],
  ])('unknown path %s → %s', (path, expected) => {
    expect(fallbackPath(path)).toBe(expected);
  });
});
