// The start of an exam from a dashboard card, as one flow the screen drives:
// send the device id (and the token once asked for), then say where to go.
//
// Outcomes:
//   { kind: 'runner', path }      the session was created or resumed
//   { kind: 'result', path, message }  the attempts are used up
//   { kind: 'error', message }    the server refused; its text as sent
//   { kind: 'cancelled' }         the student closed the token prompt

export const ATTEMPTS_USED_UP = 'Batas maksimal ujian tercapai';

// The token each schedule was started with in this page's life, for the
// runner's rebinding below (kept in memory only).
const startTokens = new Map();

/**
 * start(scheduleId, { device_id, token }) → reply body, or throws ApiError
 * (status, body); askToken({ again }) → the typed token, or '' / null to cancel.
 */
export async function startExamFlow(scheduleId, { start, askToken, deviceId }) {
  let token = '';
  for (;;) {
    let body;
    try {
      body = await start(scheduleId, { device_id: deviceId, token });
    } catch (e) {
      if (e?.status === 403 && e?.body?.data?.ask_token) {
        const typed = await askToken({ again: token !== '' });
        const value = String(typed ?? '').trim();
        if (!value) return { kind: 'cancelled' };
        token = value;
        continue;
      }
      return { kind: 'error', message: e?.message || 'Ujian tidak dapat dimulai.' };
    }
    const data = body?.data || {};
    if (token) startTokens.set(String(scheduleId), token);
    if (body?.message === ATTEMPTS_USED_UP) {
      return { kind: 'result', path: `/student/exam/${data.id}/result`, message: body.message };
    }
    return { kind: 'runner', path: `/student/exam/${data.id}/runner` };
  }
}

/**
 * Binds the running session to this browser again after a proctor released
 * the binding (an unblock or a reopening does), the way a start binds it, so
 * the monitoring screen shows this device again while the student goes on.
 * Uses the token this schedule was started with in this page's life and never
 * asks for one; a refusal is left alone (the next start binds the device).
 * Resolves with whether the server took it.
 */
export async function rebindDevice(scheduleId, { start, deviceId }) {
  try {
    const body = await start(scheduleId, { device_id: deviceId, token: startTokens.get(String(scheduleId)) || '' });
    return body?.message !== ATTEMPTS_USED_UP;
  } catch {
    return false;
  }
}
