// The state of a form dialog: open, the record being edited, the form, the
// error under each field, the error above the form and the busy flag. A save
// runs the screen's own checks first, then the server call; a refusal in the
// server's validation words ("Nama wajib diisi, Email …") lands under the
// fields it names (lib/validation.js), any other refusal above the form.
// Changing a field clears its error and the one above the form.
//
//   const dialog = useFormDialog({
//     blank: () => ({ code: '', name: '' }),
//     fromRecord: (row) => ({ code: row.code, name: row.name }),
//     labels: { code: 'Kode', name: 'Nama' },
//     check: (form) => ({ code: form.code.trim() ? '' : 'Kode wajib diisi.' }),
//     submit: (form, editing) => (editing ? api.update(editing.id, form) : api.create(form)),
//     saved: (result, editing) => { toast.success('…'); reload(); },
//     fieldOf: (message) => (/^kode/i.test(message) ? 'code' : ''), // a refusal of the service's own words
//   });
//   dialog.start(row)   // open for a record (or for a new one without)
//   dialog.save()       // resolves true when the server took it (the dialog closes)

import { reactive, ref } from 'vue';
import { splitValidationMessage } from '../lib/validation.js';
import { clearErrorsOnEdit } from './useFieldErrors.js';

export function useFormDialog({ blank, fromRecord = null, labels = {}, check = null, submit, saved = null, fieldOf = null, closeOnSave = true }) {
  const open = ref(false);
  const editing = ref(null);
  const form = reactive(blank());
  const errors = reactive({});
  const formError = ref('');
  const busy = ref(false);
  clearErrorsOnEdit(form, errors, { formError });

  function clearErrors() {
    for (const k of Object.keys(errors)) delete errors[k];
    formError.value = '';
  }

  /** Fills the form for `record` (a new record when there is none) and opens the dialog. */
  function start(record = null) {
    editing.value = record || null;
    const values = record && fromRecord ? fromRecord(record) : blank();
    for (const k of Object.keys(form)) if (!(k in values)) delete form[k];
    Object.assign(form, values);
    clearErrors();
    open.value = true;
  }

  /** Shows a refusal: under the fields it names, else above the form. */
  function refuse(message) {
    const byField = splitValidationMessage(message, labels);
    if (Object.keys(byField).length === 0 && message && fieldOf) {
      const field = fieldOf(message);
      if (field) byField[field] = message;
    }
    Object.assign(errors, byField);
    if (Object.keys(byField).length === 0) formError.value = message || 'Data gagal disimpan.';
  }

  async function save() {
    if (busy.value) return false;
    clearErrors();
    const found = check ? check(form, editing.value) || {} : {};
    const bad = Object.entries(found).filter(([, msg]) => msg);
    if (bad.length) {
      Object.assign(errors, Object.fromEntries(bad));
      return false;
    }
    busy.value = true;
    try {
      const result = await submit(form, editing.value);
      const was = editing.value;
      if (closeOnSave) open.value = false;
      saved?.(result, was);
      return true;
    } catch (e) {
      refuse(e?.message);
      return false;
    } finally {
      busy.value = false;
    }
  }

  return { open, editing, form, errors, formError, busy, start, save, refuse, clearErrors };
}
