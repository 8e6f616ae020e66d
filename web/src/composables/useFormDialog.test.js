import { describe, expect, it, vi } from 'vitest';
import { useFormDialog } from './useFormDialog.js';

function make(overrides = {}) {
  const submit = vi.fn(async () => ({ id: 5 }));
  const saved = vi.fn();
  const dialog = useFormDialog({
    blank: () => ({ code: '', name: '' }),
    fromRecord: (r) => ({ code: r.code, name: r.name }),
    labels: { code: 'Kode', name: 'Nama' },
    check: (f) => ({ code: f.code.trim() ? '' : 'Kode wajib diisi.' }),
    submit,
    saved,
    ...overrides,
  });
  return { dialog, submit, saved };
}

describe('useFormDialog', () => {
  it('opens blank for a new record and filled for an existing one, without old errors', () => {
    const { dialog } = make();
    dialog.start();
    expect(dialog.open.value).toBe(true);
    expect(dialog.editing.value).toBeNull();
    expect({ ...dialog.form }).toEqual({ code: '', name: '' });

    dialog.errors.code = 'lama';
    dialog.formError.value = 'lama';
    dialog.start({ id: 3, code: 'MAT', name: 'Matematika' });
    expect(dialog.editing.value.id).toBe(3);
    expect({ ...dialog.form }).toEqual({ code: 'MAT', name: 'Matematika' });
    expect({ ...dialog.errors }).toEqual({});
    expect(dialog.formError.value).toBe('');
  });

  it('stops at the screen checks without asking the server', async () => {
    const { dialog, submit } = make();
    dialog.start();
    expect(await dialog.save()).toBe(false);
    expect(dialog.errors).toEqual({ code: 'Kode wajib diisi.' });
    expect(submit).not.toHaveBeenCalled();
    expect(dialog.open.value).toBe(true);
  });

  it('saves, closes and hands over the answer and the record that was edited', async () => {
    const { dialog, submit, saved } = make();
    const row = { id: 3, code: 'MAT', name: 'Matematika' };
    dialog.start(row);
    dialog.form.name = 'Matematika Wajib';
    expect(await dialog.save()).toBe(true);
    expect(submit).toHaveBeenCalledWith(expect.objectContaining({ code: 'MAT', name: 'Matematika Wajib' }), row);
    expect(saved).toHaveBeenCalledWith({ id: 5 }, row);
    expect(dialog.open.value).toBe(false);
    expect(dialog.busy.value).toBe(false);
  });

  it.each([
    ['under the fields the server names', 'Kode sudah digunakan, Nama wajib diisi', { code: 'Kode sudah digunakan', name: 'Nama wajib diisi' }, ''],
    ['above the form when it names none', 'Tidak dapat terhubung ke server.', {}, 'Tidak dapat terhubung ke server.'],
  ])('shows a refusal %s and stays open', async (_name, message, fieldErrors, formError) => {
    const { dialog, saved } = make({
      submit: async () => {
        throw new Error(message);
      },
    });
    dialog.start({ id: 1, code: 'A', name: 'B' });
    expect(await dialog.save()).toBe(false);
    expect({ ...dialog.errors }).toEqual(fieldErrors);
    expect(dialog.formError.value).toBe(formError);
    expect(dialog.open.value).toBe(true);
    expect(dialog.busy.value).toBe(false);
    expect(saved).not.toHaveBeenCalled();
  });

  it("puts a refusal in the service's own words under the field it is about", async () => {
    const { dialog } = make({
      fieldOf: (m) => (/^kode/i.test(m) ? 'code' : ''),
      submit: async () => {
        throw new Error("kode bank soal 'A' sudah digunakan, silakan gunakan kode lain");
      },
    });
    dialog.start({ id: 1, code: 'A', name: 'B' });
    await dialog.save();
    expect(dialog.errors.code).toMatch(/sudah digunakan/);
    expect(dialog.formError.value).toBe('');
  });

  it('sends once while a save is on its way', async () => {
    let finish;
    const submit = vi.fn(() => new Promise((r) => (finish = r)));
    const { dialog } = make({ submit });
    dialog.start({ id: 1, code: 'A', name: 'B' });
    const first = dialog.save();
    expect(await dialog.save()).toBe(false);
    finish();
    expect(await first).toBe(true);
    expect(submit).toHaveBeenCalledTimes(1);
  });

  it('clears the error of a field when that field changes, and the error above the form with it', async () => {
    const { dialog } = make({
      submit: async () => {
        throw new Error('Kode sudah digunakan, Nama wajib diisi');
      },
    });
    dialog.start({ id: 1, code: 'A', name: '' });
    await dialog.save();
    dialog.formError.value = 'Data gagal disimpan.';
    dialog.form.code = 'B';
    expect({ ...dialog.errors }).toEqual({ name: 'Nama wajib diisi' });
    expect(dialog.formError.value).toBe('');
    dialog.form.name = 'Budi';
    expect({ ...dialog.errors }).toEqual({});

    // The screen's own checks set their errors again on the next save.
    dialog.form.code = '';
    expect(await dialog.save()).toBe(false);
    expect(dialog.errors.code).toBe('Kode wajib diisi.');
    dialog.form.code = 'C';
    expect(dialog.errors.code).toBeUndefined();
  });

  it('clears the error of a nested value (a list in the form) when an item changes', async () => {
    const { dialog } = make({
      blank: () => ({ code: 'X', name: 'Y', options: [{ text: '' }, { text: '' }] }),
      check: (f) => ({ options: f.options.some((o) => !o.text) ? 'Isi semua pilihan.' : '' }),
    });
    dialog.start();
    expect(await dialog.save()).toBe(false);
    expect(dialog.errors.options).toBe('Isi semua pilihan.');
    dialog.form.options[1].text = 'Dua';
    expect(dialog.errors.options).toBeUndefined();
  });
});
