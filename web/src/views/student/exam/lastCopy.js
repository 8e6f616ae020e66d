// The device's copy of a session, sent whole by every page that finds it: the
// runner when the session ends from outside (a proctor's stop), the result
// page, and the dashboard (a tab closed right after a stop leaves the copy on
// the device). Whole, because the server keeps per question the answer of the
// latest revision: answers it holds already change nothing, and answers it
// acknowledged but lost (a crash before they were written) come back.
// Questions the device never changed are left out (syncItems): another
// device's or tab's answers to them stay.
//
// A copy is dropped only once the server holds what it holds; the copy of a
// session that goes on stays for the runner, with nothing waiting. A refusal
// keeps it on the device (a proctor can reopen the session, and the runner
// brings the answers back).
//
// The state handed to `onState`:
//   { waiting, sending, refused, notStored, unchanged, message, status, done }
//   waiting: answers on the device the server has not acknowledged
//   refused: the server's reason when it will not take them; notStored: how many it did not take
//   unchanged, message: answers the server did not take because it keeps the one it holds, in its words
//   status: the session's status as the server said it
//   done: the server holds what the device held

import { sendAnswers } from '../../../api/examRunner.js';
import { readCopy, dropCopy, acknowledgeCopy, syncItems } from './runnerModel.js';

// Waits between attempts while the server cannot be reached, then every 15 s.
export const BACKOFF_MS = Object.freeze([1000, 2000, 4000, 8000, 15000]);

// Statuses with which the server says it will not take this copy; anything
// else (no network, a server error, an expired login) is tried again.
const FINAL = new Set([403, 404, 409, 422]);

const NOTHING = Object.freeze({ refused: '', notStored: 0, unchanged: 0, message: '', status: '' });

/** Sends the whole copy once; resolves with { ok, ...NOTHING } (ok false and no reason: try again). */
export async function sendCopyOnce(sessionId, send = sendAnswers) {
  const copy = readCopy(sessionId);
  if (!copy || Object.keys(copy.answers).length === 0) {
    dropCopy(sessionId);
    return { ok: true, ...NOTHING };
  }
  const items = syncItems(copy.answers);
  if (items.length === 0) {
    // Only questions this device never changed: nothing for the server. The
    // copy of a session that goes on stays for the runner.
    if (copy.closed) dropCopy(sessionId);
    else acknowledgeCopy(sessionId);
    return { ok: true, ...NOTHING };
  }
  try {
    const { data, message } = await send(sessionId, items);
    const status = data?.status || '';
    if (status === 'ongoing' || status === 'blocked') acknowledgeCopy(sessionId);
    else dropCopy(sessionId);
    const unchanged = Number(data?.late_copy?.unchanged) || 0;
    return { ok: true, ...NOTHING, unchanged, message: unchanged ? message : '', status };
  } catch (e) {
    // A proctor reset the session: its attempt, and this copy with it, is gone.
    if (e?.status === 409 && e?.body?.data?.reset) {
      dropCopy(sessionId);
      return { ok: true, ...NOTHING, status: 'not_started' };
    }
    if (!FINAL.has(e?.status)) return { ok: false, ...NOTHING };
    return { ok: false, ...NOTHING, refused: e.message || 'Jawaban ditolak server.', notStored: Number(e?.body?.data?.not_stored) || 0 };
  }
}

/**
 * Keeps sending the copy (at once, after each backoff step and whenever the
 * browser comes back online) until it is acknowledged or refused. Returns
 * { stop, retry }.
 */
export function keepSendingCopy(sessionId, onState, { send = sendAnswers, win = globalThis.window } = {}) {
  let attempt = 0;
  let timer = null;
  let stopped = false;
  let sending = false;
  const waitingNow = () => readCopy(sessionId)?.pending.length || 0;
  const emit = (extra = {}) => onState({ waiting: waitingNow(), sending, ...NOTHING, done: false, ...extra });

  async function attemptNow() {
    clearTimeout(timer);
    if (stopped || sending) return;
    sending = true;
    emit();
    const r = await sendCopyOnce(sessionId, send);
    sending = false;
    if (stopped) return;
    const { ok, ...said } = r;
    if (ok) {
      stopped = true;
      emit({ ...said, done: true });
    } else if (said.refused) {
      emit(said);
    } else {
      emit();
      timer = setTimeout(attemptNow, BACKOFF_MS[Math.min(attempt++, BACKOFF_MS.length - 1)]);
    }
  }

  const online = () => {
    attempt = 0;
    attemptNow();
  };
  win?.addEventListener?.('online', online);
  attemptNow();
  return {
    stop() {
      stopped = true;
      clearTimeout(timer);
      win?.removeEventListener?.('online', online);
    },
    retry: online,
  };
}
