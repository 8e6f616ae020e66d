// The server keeps its settings in memory and reads them again on SIGHUP.
// Browser tests that write app_settings straight into the database call
// afterSql, so the server sees the change before the next step.

import { readFileSync } from 'node:fs';
import { serverPid } from './server.mjs';

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

function reloads(log) {
  return (readFileSync(log, 'utf8').match(/Pengaturan dimuat ulang/g) || []).length;
}

// Asks the server to read its settings again and waits until it says it did.
export function reloadSettings() {
  const pid = serverPid();
  const log = process.env.ZV_SERVER_LOG;
  if (!pid || !log) throw new Error('ZV_SERVER_PID_FILE and ZV_SERVER_LOG name the server under test');
  const before = reloads(log);
  process.kill(pid, 'SIGHUP');
  for (let i = 0; i < 200; i += 1) {
    if (reloads(log) > before) return;
    pause(25);
  }
  throw new Error('the server did not read its settings again');
}

// Reloads the server's settings when `text` writes app_settings.
export function afterSql(text) {
  if (/\bapp_settings\b/i.test(text) && /^\s*(INSERT|UPDATE|DELETE)\b/i.test(text)) reloadSettings();
}
