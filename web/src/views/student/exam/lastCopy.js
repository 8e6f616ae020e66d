// The last local copy of a session that ended while answers were still on the
// device (a proctor's stop, a refused finish): it is sent until the server
// acknowledges it, and dropped only then. A refusal keeps it on the device
// (a proctor can reopen the session, and the runner brings the answers back).
//
// The state handed to `onState`:
//   { waiting, sending, refused, unchanged, done }
//   waiting: answers on the device the server has not acknowledged
//   refused: the server's reason when it will not take them
//   unchanged: answers the server kept as it had them (a different answer was stored before)
//   done: the server holds what the device held; the copy is gone

import { syncAnswers } from '../../../api/examRunner.js';
import { readCopy, dropCopy, syncItems } from './runnerModel.js';

// Waits between attempts while the server cannot be reached, then every 15 s.
export const BACKOFF_MS = Object.freeze([1000, 2000, 4000, 8000, 15000]);

// Statuses with which the server says it will not take this copy; anything
// else (no network, a server error, an expired login) is tried again.
const FINAL = new Set([403, 404, 409, 422]);

/** Sends the copy once; resolves with { ok, refused, unchanged } (ok false and no reason: try again). */
export async function sendCopyOnce(sessionId, send = syncAnswers) {
  const copy = readCopy(sessionId);
  if (!copy || copy.pending.length === 0) {
    dropCopy(sessionId);
    return { ok: true, refused: '', unchanged: 0 };
  }
  try {
    const reply = await send(sessionId, syncItems(copy.answers));
    dropCopy(sessionId);
    return { ok: true, refused: '', unchanged: Number(reply?.late_copy?.unchanged) || 0 };
  } catch (e) {
    if (FINAL.has(e?.status)) return { ok: false, refused: e.message || 'Jawaban ditolak server.', unchanged: 0 };
    return { ok: false, refused: '', unchanged: 0 };
  }
}

/**
 * Keeps sending the copy (at once, after each backoff step and whenever the
 * browser comes back online) until it is acknowledged or refused. Returns
 * { stop, retry }.
 */
export function keepSendingCopy(sessionId, onState, { send = syncAnswers, win = globalThis.window } = {}) {
  let attempt = 0;
  let timer = null;
  let stopped = false;
  let sending = false;
  const waitingNow = () => readCopy(sessionId)?.pending.length || 0;
  const emit = (extra = {}) => onState({ waiting: waitingNow(), sending, refused: '', unchanged: 0, done: false, ...extra });

  async function attemptNow() {
    clearTimeout(timer);
    if (stopped || sending) return;
    if (waitingNow() === 0) {
      dropCopy(sessionId);
      stopped = true;
      emit({ done: true });
      return;
    }
    sending = true;
    emit();
    const r = await sendCopyOnce(sessionId, send);
    sending = false;
    if (stopped) return;
    if (r.ok) {
      stopped = true;
      emit({ done: true, unchanged: r.unchanged });
    } else if (r.refused) {
      emit({ refused: r.refused });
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
