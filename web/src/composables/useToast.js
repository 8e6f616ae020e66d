// Short notices in a corner of the screen. Rendered by BaseToast in App.vue.

import { reactive } from 'vue';

const toasts = reactive([]);
let nextId = 1;

export function dismissToast(id) {
  const i = toasts.findIndex((t) => t.id === id);
  if (i !== -1) toasts.splice(i, 1);
}

function push(type, message, { timeout } = {}) {
  if (!message) return 0;
  const id = nextId++;
  toasts.push({ id, type, message: String(message) });
  const ms = timeout ?? (type === 'error' ? 7000 : 4000);
  if (ms > 0) setTimeout(() => dismissToast(id), ms);
  // Keep the corner readable when many notices arrive at once.
  while (toasts.length > 5) toasts.shift();
  return id;
}

export const toast = {
  success: (m, o) => push('success', m, o),
  error: (m, o) => push('error', m, o),
  info: (m, o) => push('info', m, o),
  warning: (m, o) => push('warning', m, o),
};

export function useToast() {
  return { toasts, toast, dismissToast };
}
