// Runs a staff action that must not happen twice from a screen: each call of
// run() is one click with a new Idempotency-Key. When the click's outcome is
// unknown (the connection failed, or the server is still on it), the screen
// reads the sessions' state again, then `notice` says what happened and
// offers the repeat, which sends the same click (its key) again.
//
//   const { notice, run } = useOneClick(reloadSessions);
//   run((key) => stopAll(id, key), {
//     name: 'Hentikan Semua',
//     onDone: (body) => toast.success(...),
//     onFailure: (e) => (refusal.value = e.message),
//     describe: () => 'Sekarang: 3 mengerjakan, 9 selesai.',
//   });
//   <BaseErrorBanner v-if="notice" :message="notice.text" dismissible @dismiss="dismiss">
//     <button @click="notice.again()">{{ notice.repeat }}</button>
import { ref } from 'vue';
import { oneClick, outcomeUnknown, unknownOutcomeText } from '../lib/idempotency.js';

export function useOneClick(reload, { newKey } = {}) {
  const notice = ref(null);

  async function attempt(click, opts) {
    notice.value = null;
    let unknown = null;
    try {
      const body = await click.attempt();
      await opts.onDone?.(body);
    } catch (e) {
      if (outcomeUnknown(e)) unknown = e;
      else await opts.onFailure?.(e);
    }
    // The state is read again after every attempt, before anything is said.
    await reload?.();
    if (unknown) {
      notice.value = {
        text: unknownOutcomeText(opts.name, unknown, opts.describe?.() || ''),
        repeat: `Ulangi ${opts.name}`,
        key: click.key,
        again: () => attempt(click, opts),
      };
    }
  }

  /** One click: send(key) performs the action. */
  function run(send, opts) {
    return attempt(newKey ? oneClick(send, newKey) : oneClick(send), opts);
  }

  return { notice, run, dismiss: () => (notice.value = null) };
}
