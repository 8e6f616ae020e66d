// A promise-based confirm dialog: `if (await confirm({...})) { ... }`.
// Rendered by BaseConfirmHost in App.vue.

import { reactive } from 'vue';

const state = reactive({ open: false, options: {}, resolve: null });

export function confirm(options = {}) {
  if (state.resolve) state.resolve(false);
  return new Promise((resolve) => {
    state.options = {
      title: 'Konfirmasi',
      message: 'Lanjutkan tindakan ini?',
      confirmText: 'Ya, lanjutkan',
      cancelText: 'Batal',
      danger: false,
      ...options,
    };
    state.resolve = resolve;
    state.open = true;
  });
}

export function settleConfirm(answer) {
  const r = state.resolve;
  state.open = false;
  state.resolve = null;
  if (r) r(Boolean(answer));
}

export function useConfirm() {
  return { confirmState: state, confirm, settleConfirm };
}
