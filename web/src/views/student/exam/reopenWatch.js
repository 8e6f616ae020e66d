// A result page left open learns that its session goes on again (a restore
// of the school's data took it back to before its end, or a proctor reopened
// it) from the runner's own status check: the reply's `status` and
// `restored_epoch` are what the runner acts on. The page asks at once and
// then every WATCH_MS while it shows a finished session; a reply whose session runs
// again, or that names a restore the page had not seen, calls `onChange`
// (the page reads its result again). A running session ends the watch;
// a restore that left the session finished does not.

import { checkStatus } from '../../../api/examRunner.js';
import { TIME_OVER } from './runnerModel.js';

export const WATCH_MS = 15000;

// The session runs again: the runner takes it up.
const RUNNING = new Set(['ongoing', 'blocked']);
// Answers that say the page can learn nothing more here (the session is gone,
// bound to another device, or the login ended).
const FINAL = new Set([401, 403, 404]);
// A session running again whose time is over answers so: the runner ends it.
const runsOverTime = (e) => e?.status === 403 && e.message === TIME_OVER;

/**
 * Watches the session's status. `onChange(reply)` is called when the
 * session runs again (the watch then stops) or a restore the page had not
 * seen rewrote it. Returns { stop }.
 */
export function watchReopen(sessionId, onChange, { check = checkStatus, everyMs = WATCH_MS } = {}) {
  let timer = null;
  let stopped = false;
  let restoredSeen = null; // the restore epoch of the first reply: what the page already shows

  async function ask() {
    if (stopped) return;
    try {
      const reply = (await check(sessionId)) || {};
      if (stopped) return;
      const restored = Number(reply.restored_epoch) || 0;
      const restoredNow = restoredSeen !== null && restored > restoredSeen;
      restoredSeen = Math.max(restoredSeen ?? 0, restored);
      if (RUNNING.has(reply.status)) {
        stopped = true;
        onChange(reply);
        return;
      }
      if (restoredNow) onChange(reply);
    } catch (e) {
      if (runsOverTime(e)) {
        stopped = true;
        onChange({ status: 'ongoing' });
        return;
      }
      if (FINAL.has(e?.status)) stopped = true;
    }
    if (!stopped) timer = setTimeout(ask, everyMs);
  }

  // The first answer at once: the restore it names is the one the result
  // read with it already shows.
  ask();
  return {
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
  };
}
