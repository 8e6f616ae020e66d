import { expect, test } from 'vitest';
import { suggestGroupName } from './classNames.js';

test.each([
  ['XII', 'IPA', '1', 'XII IPA 1'],
  ['X', '', 'A', 'X A'],
  ['X', 'IPA', 'ipa', 'X IPA'],
  ['XI', 'IPS', '', 'XI IPS'],
  ['', '', '2', '2'],
  [undefined, null, ' 3 ', '3'],
])('level %j, program %j, label %j → %j', (level, program, label, name) => {
  expect(suggestGroupName(level, program, label)).toBe(name);
});
