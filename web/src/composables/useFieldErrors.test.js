import { describe, expect, test } from 'vitest';
import { reactive, ref } from 'vue';
import { clearErrorsOnEdit } from './useFieldErrors.js';

describe('clearErrorsOnEdit', () => {
  test('errors kept in a ref that is replaced on every check, as the schedule form does', () => {
    const form = reactive({ title: '', start: '', banks: [] });
    const errors = ref({});
    const formError = ref('');
    clearErrorsOnEdit(form, errors, { formError });

    errors.value = { title: 'Judul wajib diisi', banks: 'Pilih minimal satu bank soal' };
    formError.value = 'Jadwal gagal disimpan.';
    form.start = '2026-12-15T07:00'; // a field without an error
    expect(errors.value).toEqual({ title: 'Judul wajib diisi', banks: 'Pilih minimal satu bank soal' });
    expect(formError.value).toBe('');

    form.banks.push(3);
    expect(errors.value).toEqual({ title: 'Judul wajib diisi' });
    form.title = 'PTS';
    expect(errors.value).toEqual({});
  });

  test('fixed error keys (login forms) and a value set back to what it was', () => {
    const form = reactive({ email: 'a@b.c', password: '' });
    const errors = reactive({ email: '', password: 'Kata sandi wajib diisi.' });
    clearErrorsOnEdit(form, errors);
    form.password = 'x';
    expect(errors.password).toBeFalsy();
    errors.password = 'Kata sandi salah.';
    form.password = 'x'; // no change: the error stays
    expect(errors.password).toBe('Kata sandi salah.');
    form.password = '';
    expect(errors.password).toBeFalsy();
  });
});
