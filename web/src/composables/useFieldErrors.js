// An error shown under a field speaks of the value that was refused: once the
// user changes that field, its error goes, and so does the error above the
// form (it spoke of the form as it was sent). Errors of untouched fields stay
// until the next save checks them again.
//
//   clearErrorsOnEdit(form, errors, { formError })
//
// `form` is a reactive object (or a ref of one); `errors` a reactive object of
// field → text, or a ref of one; `formError` an optional ref of the text above
// the form. A change is noticed as it happens, so errors set right after a
// change (a failed save) are not lost.

import { isRef, watch } from 'vue';

function text(v) {
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

export function clearErrorsOnEdit(form, errors, { formError = null } = {}) {
  const values = () => (isRef(form) ? form.value : form) || {};
  const shown = () => (isRef(errors) ? errors.value : errors) || {};
  const seen = new Map();
  for (const [k, v] of Object.entries(values())) seen.set(k, text(v));

  return watch(
    values,
    (now) => {
      let changed = false;
      for (const [k, v] of Object.entries(now || {})) {
        const t = text(v);
        if (seen.get(k) === t) continue;
        seen.set(k, t);
        changed = true;
        const list = shown();
        if (list[k]) delete list[k];
      }
      if (changed && formError && formError.value) formError.value = '';
    },
    { deep: true, flush: 'sync' },
  );
}
