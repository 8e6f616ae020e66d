import { describe, expect, test } from 'vitest';
import { passwordTooLong, staffEmailProblem } from './credentials.js';

const email = (chars) => 'a'.repeat(chars - '@sekolah.id'.length) + '@sekolah.id';

describe('the limits the server keeps, in the unit each counts', () => {
  test.each([
    ['72 bytes', 'p'.repeat(72), ''],
    ['73 bytes', 'p'.repeat(73), 'Password terlalu panjang (maksimal 72 byte).'],
    ['36 accented letters in 72 bytes', 'é'.repeat(36), ''],
    ['37 accented letters in 74 bytes', 'é'.repeat(37), 'Password terlalu panjang (maksimal 72 byte).'],
  ])('a password of %s', (_, password, problem) => {
    expect(passwordTooLong(password)).toBe(problem);
  });

  test.each([
    ['254 characters', email(254), ''],
    ['255 characters', email(255), 'Email maksimal 254 karakter (terisi 255).'],
    ['254 characters with accented letters', 'é'.repeat(243) + '@sekolah.id', ''],
    ['no address', 'bukan-email', 'Format email tidak valid.'],
    ['nothing', '  ', 'Email wajib diisi.'],
  ])('a staff e-mail of %s', (_, value, problem) => {
    expect(staffEmailProblem(value)).toBe(problem);
  });
});
