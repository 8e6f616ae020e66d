import { describe, it, expect, vi } from 'vitest';
import { ref } from 'vue';
import { useRemoval } from './useRemoval.js';
import { useConfirm } from './useConfirm.js';

const { confirmState, settleConfirm } = useConfirm();

function setup(selectedIds = []) {
  const selected = ref(selectedIds);
  const refusal = ref('earlier refusal');
  const reload = vi.fn();
  return { selected, refusal, reload, ...useRemoval({ selected, refusal, reload }) };
}

// Answers the open confirm dialog once it is shown.
async function answer(answerValue) {
  await Promise.resolve();
  expect(confirmState.open).toBe(true);
  settleConfirm(answerValue);
}

describe('useRemoval', () => {
  it('does nothing when the question is declined', async () => {
    const s = setup([1, 2]);
    const run = vi.fn();
    const done = s.removeSelected((n) => ({ title: `Hapus ${n}?` }), run);
    expect(confirmState.options).toMatchObject({ title: 'Hapus 2?', confirmText: 'Hapus terpilih', danger: true });
    await answer(false);
    await done;
    expect(run).not.toHaveBeenCalled();
    expect(s.reload).not.toHaveBeenCalled();
    expect(s.refusal.value).toBe('earlier refusal');
    expect(s.selected.value).toEqual([1, 2]);
  });

  it('runs the deletion, empties the selection and reloads', async () => {
    const s = setup([3, 4]);
    const run = vi.fn(async () => ({ ok: true }));
    const after = vi.fn();
    const done = s.removeSelected(() => ({ title: 'x' }), run, after);
    await answer(true);
    await done;
    expect(run).toHaveBeenCalledWith([3, 4]);
    expect(after).toHaveBeenCalledWith({ ok: true }, [3, 4]);
    expect(s.selected.value).toEqual([]);
    expect(s.refusal.value).toBe('');
    expect(s.reload).toHaveBeenCalledTimes(1);
  });

  it('shows a refusal in the server words, keeps the selection and still reloads', async () => {
    const s = setup([5]);
    const after = vi.fn();
    const done = s.removeOne(
      { title: 'Hapus?' },
      async () => {
        throw new Error('Data masih dipakai');
      },
      after,
    );
    expect(confirmState.options).toMatchObject({ title: 'Hapus?', confirmText: 'Hapus', danger: true });
    await answer(true);
    await done;
    expect(after).not.toHaveBeenCalled();
    expect(s.refusal.value).toBe('Data masih dipakai');
    expect(s.selected.value).toEqual([5]);
    expect(s.reload).toHaveBeenCalledTimes(1);
  });

  it('asks nothing when no row is selected, and prunes rows that are gone', async () => {
    const s = setup([]);
    const ask = vi.fn();
    await s.removeSelected(ask, vi.fn());
    expect(ask).not.toHaveBeenCalled();

    s.selected.value = [1, 2, 3];
    s.pruneSelection([{ id: 3 }, { id: 1 }, { id: 9 }]);
    expect(s.selected.value).toEqual([1, 3]);
  });
});
