// The server under test, for the tests that stop it and start it again
// (scripts/lib/e2e.sh keeps its start as a script): a kill -9 or a SIGTERM,
// then the same server on the same port and database, with settings of the
// test's own, ready before the test goes on. Pages keep their address across
// the restart, as a school's phones do.
//
// Environment (set by e2e.sh): ZV_SERVER_PID_FILE, ZV_SERVER_START,
// ZV_SERVER_ENV, ZV_SERVER_PORT, ZV_SERVER_LOG.

import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The process id of the server running now. */
export function serverPid() {
  const file = process.env.ZV_SERVER_PID_FILE;
  if (!file) throw new Error('ZV_SERVER_PID_FILE names the server under test (run through scripts/lib/e2e.sh)');
  return Number(readFileSync(file, 'utf8').trim());
}

function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A child not yet reaped is gone all the same.
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

function readyLines() {
  return (readFileSync(process.env.ZV_SERVER_LOG, 'utf8').match(/\[READY\]/g) || []).length;
}

/**
 * Stops the server with `signal` ('SIGKILL': a crash; 'SIGTERM': a planned
 * stop) and starts it again with the settings `env` ({ EXAM_FLUSH_INTERVAL:
 * '2m', ... }; the defaults for the rest). Resolves once it is ready.
 */
export async function restartServer({ signal = 'SIGKILL', env = {} } = {}) {
  const pid = serverPid();
  process.kill(pid, signal);
  for (let i = 0; alive(pid); i++) {
    if (i > 600) throw new Error(`the server (${pid}) did not stop after ${signal}`);
    await pause(50);
  }
  writeFileSync(
    process.env.ZV_SERVER_ENV,
    Object.entries(env)
      .map(([k, v]) => `${k}=${v}\n`)
      .join(''),
  );
  // The database may still hold the killed server's connection for a moment
  // (one server per database): a start that gives up is tried again.
  for (let attempt = 0; attempt < 5; attempt++) {
    const before = readyLines();
    const child = spawn(process.env.ZV_SERVER_START, [process.env.ZV_SERVER_PORT], { detached: true, stdio: 'ignore' });
    child.unref();
    for (let i = 0; i < 600; i++) {
      if (readyLines() > before) return;
      if (child.exitCode !== null) break;
      await pause(50);
    }
    if (child.exitCode === null) throw new Error('the server did not get ready again');
    await pause(500);
  }
  throw new Error('the server did not start again');
}

/** Runs `fn` against the server started with the settings `env`, then starts it again with the defaults. */
export async function withServerSettings(env, fn) {
  await restartServer({ signal: 'SIGTERM', env });
  try {
    return await fn();
  } finally {
    await restartServer({ signal: 'SIGTERM' });
  }
}
