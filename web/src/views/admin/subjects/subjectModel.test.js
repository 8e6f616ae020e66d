import { expect, test } from 'vitest';
import { categoryClass, normalizeSubjectCode } from './subjectModel.js';

test.each([
  ['Wajib', 'wajib'],
  ['Peminatan', 'peminatan'],
  ['Peminatan IPA', 'peminatan'],
  ['Wajib & Peminatan', 'wajib'],
  ['Muatan Lokal', 'mulok'],
  ['Mulok', 'mulok'],
  ['', 'mulok'],
  [null, 'mulok'],
])('category %j is %s', (c, cls) => expect(categoryClass(c)).toBe(cls));

test.each([
  ['mat p', 'MATP'],
  [' b ing ', 'BING'],
  ['KIM', 'KIM'],
])('code %j is stored as %j', (c, out) => expect(normalizeSubjectCode(c)).toBe(out));
