// The test database of the server under test (ZV_E2E_DB, with PGHOST, PGPORT
// and PGUSER from the environment): fixtures are written straight into it.

import { execFileSync } from 'node:child_process';
import { afterSql } from './settings.mjs';

/** Runs one statement; its output without the trailing line break. */
export function sql(text) {
  const db = process.env.ZV_E2E_DB || process.env.ZV_DB_NAME;
  if (!db) throw new Error('ZV_E2E_DB is not set (the test database of the server)');
  const out = execFileSync('psql', ['-q', '-At', '-v', 'ON_ERROR_STOP=1', '-d', db, '-c', text], { encoding: 'utf8' }).trim();
  afterSql(text);
  return out;
}

/** A text as an SQL literal. */
export const quote = (s) => `'${String(s).replaceAll("'", "''")}'`;

/** Sets one application setting; returns a function that puts the old value back. */
export function setting(key, value) {
  const before = sql(`SELECT value FROM app_settings WHERE key = ${quote(key)}`);
  sql(`INSERT INTO app_settings (key, value) VALUES (${quote(key)}, ${quote(value)}) ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value`);
  return () => sql(`UPDATE app_settings SET value = ${quote(before)} WHERE key = ${quote(key)}`);
}
