// The delete flow of a list screen: ask first, clear the last refusal, run
// the deletion, show the server's words when it refuses, and reload the list
// either way (a refused bulk deletion may still have removed some rows).
//
//   const { removeOne, removeSelected, pruneSelection } = useRemoval({ selected, refusal, reload: load });

import { confirm } from './useConfirm.js';

export function useRemoval({ selected, refusal, reload }) {
  async function settle(ask, work) {
    const ok = await confirm({ danger: true, ...ask });
    if (!ok) return;
    refusal.value = '';
    try {
      await work();
    } catch (e) {
      refusal.value = e.message;
    }
    await reload();
  }

  /** Deletes one row: `run()` asks the server, `done(result)` follows a success. */
  function removeOne(ask, run, done) {
    return settle({ confirmText: 'Hapus', ...ask }, async () => {
      const res = await run();
      done?.(res);
    });
  }

  /**
   * Deletes the selected rows at once: `ask(count)` words the question,
   * `run(ids)` asks the server, `done(result, ids)` follows a success, after
   * which the selection is emptied.
   */
  async function removeSelected(ask, run, done) {
    const ids = [...selected.value];
    if (!ids.length) return;
    await settle({ confirmText: 'Hapus terpilih', ...ask(ids.length) }, async () => {
      const res = await run(ids);
      done?.(res, ids);
      selected.value = [];
    });
  }

  /** Drops selections of rows that are gone (deleted here or elsewhere). */
  function pruneSelection(rows) {
    const ids = new Set(rows.map((r) => r.id));
    selected.value = selected.value.filter((id) => ids.has(id));
  }

  return { removeOne, removeSelected, pruneSelection };
}
