// Pending changes of an editing page, guarded: leaving the page in the client
// asks first; with `unload`, closing or reloading the tab gets the browser's
// own question; and Ctrl+S (Cmd+S) saves when `save` is given.
//
//   useUnsavedGuard({ dirty: () => dirty.value, message: 'Perubahan soal belum disimpan dan akan hilang.', save: () => submit() });
//
// `dirty()` and `message` (a text or a function giving one) are read when the
// question arises; `busy()` (a save on its way) lets the page go without it.

import { onBeforeUnmount, onMounted } from 'vue';
import { onBeforeRouteLeave } from 'vue-router';
import { confirm } from './useConfirm.js';

export function useUnsavedGuard({ dirty, message, save = null, busy = () => false, unload = false }) {
  const text = () => (typeof message === 'function' ? message() : message);

  function onKey(e) {
    if (!save || !(e.ctrlKey || e.metaKey) || String(e.key).toLowerCase() !== 's') return;
    e.preventDefault();
    if (dirty() && !busy()) save();
  }
  function onUnload(e) {
    if (!unload || !dirty()) return;
    e.preventDefault();
    e.returnValue = '';
  }

  onBeforeRouteLeave(async () => {
    if (!dirty() || busy()) return true;
    return confirm({ title: 'Tinggalkan halaman?', message: text(), confirmText: 'Tinggalkan', danger: true });
  });
  onMounted(() => {
    window.addEventListener('keydown', onKey);
    window.addEventListener('beforeunload', onUnload);
  });
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onKey);
    window.removeEventListener('beforeunload', onUnload);
  });
}
