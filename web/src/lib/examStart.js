// The start of an exam from a dashboard card, as one flow the screen drives:
// send the device id (and the token once asked for), then say where to go.
//
// Outcomes:
//   { kind: 'runner', path }      the session was created or resumed
//   { kind: 'result', path, message }  the attempts are used up
//   { kind: 'error', message }    the server refused; its text as sent
//   { kind: 'cancelled' }         the student closed the token prompt

export const ATTEMPTS_USED_UP = 'Batas maksimal ujian tercapai';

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
    if (body?.message === ATTEMPTS_USED_UP) {
      return { kind: 'result', path: `/student/exam/${data.id}/result`, message: body.message };
    }
    return { kind: 'runner', path: `/student/exam/${data.id}/runner` };
  }
}
