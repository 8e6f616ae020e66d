import { describe, expect, test } from 'vitest';
import { PRIVILEGE_KEYS, gridRoles, gridValues, changedRoles, configFor, parentKey } from './privilegeModel.js';

// The listing as the server answers it with no stored rows (abridged to the keys that matter here).
const listing = {
  guru: { students: false, banks: true, 'banks.mix': false, settings: false },
  operator: { students: true, banks: true, 'banks.mix': true, settings: false },
  admin: { banks: false },
  kurikulum: { students: true, custom_flag: true },
};

describe('the grid', () => {
  test('offers the 29 built-in keys and users, once each', () => {
    expect(PRIVILEGE_KEYS).toHaveLength(30);
    expect(new Set(PRIVILEGE_KEYS).size).toBe(30);
    expect(PRIVILEGE_KEYS).toContain('users');
    expect(PRIVILEGE_KEYS).toContain('monitoring.void_question');
  });

  test('columns: guru, operator, then other stored roles; never admin', () => {
    expect(gridRoles(listing)).toEqual(['guru', 'operator', 'kurikulum']);
  });

  test('a key missing from the map shows what the privilege test gives', () => {
    const v = gridValues(listing);
    expect(v.guru['banks.mix']).toBe(false); // listed: its own flag
    expect(v.guru['banks.create_edit']).toBe(true); // not listed: falls back to banks
    expect(v.guru.users).toBe(false); // not listed, no screen part
    expect(v.kurikulum.students).toBe(true);
    expect(v.kurikulum['banks.mix']).toBe(false);
  });

  test.each([
    ['banks.mix', 'banks'],
    ['monitoring.live_score', 'monitoring'],
    ['users', ''],
  ])('parentKey(%s) = %j', (k, p) => expect(parentKey(k)).toBe(p));
});

describe('saving', () => {
  test('only roles with a changed cell are saved; a cell changed back does not count', () => {
    const loaded = gridValues(listing);
    const current = JSON.parse(JSON.stringify(loaded));
    current.operator.users = true;
    current.guru.banks = false;
    current.guru.banks = true;
    expect(changedRoles(loaded, current)).toEqual(['operator']);
  });

  test('the saved map holds every grid key and keeps stored keys the grid does not show', () => {
    const column = gridValues(listing).kurikulum;
    column.users = true;
    const config = configFor(listing.kurikulum, column);
    expect(config.custom_flag).toBe(true);
    expect(config.users).toBe(true);
    expect(config.students).toBe(true);
    expect(Object.keys(config)).toHaveLength(31);
    expect(Object.values(config).every((v) => typeof v === 'boolean')).toBe(true);
  });
});
