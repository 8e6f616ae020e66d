// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import BaseDataTable from './BaseDataTable.vue';
import BaseModal from './BaseModal.vue';
import BaseField from './BaseField.vue';
import BaseFileUpload from './BaseFileUpload.vue';
import BaseFileField from './BaseFileField.vue';
import BaseConfirmDialog from './BaseConfirmDialog.vue';
import BaseTabs from './BaseTabs.vue';
import BaseRowActions from './BaseRowActions.vue';
import { confirm } from '../composables/useConfirm.js';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const columns = [
  { key: 'nis', label: 'NIS' },
  { key: 'name', label: 'Nama' },
];
const rows = Array.from({ length: 23 }, (_, i) => ({ id: i + 1, nis: `24${String(i + 1).padStart(3, '0')}`, name: i % 2 ? `Budi ${i + 1}` : `Ani ${i + 1}` }));

function bodyRows(w) {
  return w.findAll('tbody tr').map((tr) => tr.findAll('td').map((td) => td.text()));
}

describe('BaseDataTable, local mode', () => {
  test('pages and searches the given rows', async () => {
    vi.useFakeTimers();
    const w = mount(BaseDataTable, { props: { columns, rows } });
    expect(bodyRows(w)).toHaveLength(10);
    expect(w.text()).toContain('Menampilkan 1–10 dari 23 data');
    await w.find('button[aria-label="Halaman berikutnya"]').trigger('click');
    expect(bodyRows(w)[0]).toEqual(['24011', 'Ani 11']);

    await w.find('input[type=search]').setValue('budi');
    vi.runAllTimers();
    await nextTick();
    expect(w.text()).toContain('dari 11 data');
    expect(bodyRows(w)[0]).toEqual(['24002', 'Budi 2']); // back on page 1
    await w.find('input[type=search]').setValue('zzz');
    vi.runAllTimers();
    await nextTick();
    expect(w.text()).toContain('Tidak ada data yang cocok');
  });

  test('a page past the end follows the rows back', async () => {
    const w = mount(BaseDataTable, { props: { columns, rows, page: 3, 'onUpdate:page': (p) => w.setProps({ page: p }) } });
    await w.setProps({ rows: rows.slice(0, 5) });
    await nextTick();
    expect(w.emitted('update:page').at(-1)).toEqual([1]);
  });

  test('selection across a page', async () => {
    const w = mount(BaseDataTable, {
      props: { columns, rows: rows.slice(0, 3), selectable: true, selected: [], 'onUpdate:selected': (s) => w.setProps({ selected: s }) },
    });
    await w.find('thead input[type=checkbox]').setValue(true);
    expect(w.emitted('update:selected').at(-1)).toEqual([[1, 2, 3]]);
    await w.findAll('tbody input[type=checkbox]')[1].trigger('change');
    expect(w.emitted('update:selected').at(-1)).toEqual([[1, 3]]);
  });
});

describe('BaseDataTable, server mode', () => {
  test('asks for pages and debounced searches instead of slicing', async () => {
    vi.useFakeTimers();
    const w = mount(BaseDataTable, { props: { columns, rows: rows.slice(0, 10), total: 57, page: 1 } });
    expect(w.text()).toContain('dari 57 data');
    expect(bodyRows(w)).toHaveLength(10);
    await w.findAll('.dt-page').at(-1).trigger('click');
    expect(w.emitted('update:page').at(-1)).toEqual([6]);
    await w.find('input[type=search]').setValue('a');
    await w.find('input[type=search]').setValue('an');
    await w.find('input[type=search]').setValue('ani');
    expect(w.emitted('update:search')).toBeUndefined();
    vi.advanceTimersByTime(400);
    expect(w.emitted('update:search')).toEqual([['ani']]);
  });
});

describe('BaseModal', () => {
  test('closes on Escape unless persistent', async () => {
    const w = mount(BaseModal, { props: { open: true, title: 'Ubah' }, slots: { default: '<input id="x">' }, attachTo: document.body });
    await nextTick();
    const backdrop = document.querySelector('.modal-backdrop');
    expect(document.querySelector('[role=dialog] h2').textContent).toBe('Ubah');
    backdrop.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(w.emitted('update:open')).toEqual([[false]]);

    await w.setProps({ persistent: true });
    backdrop.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(w.emitted('update:open')).toHaveLength(1);
    w.unmount();
  });

  test('Escape still closes after a save took focus away from the dialog', async () => {
    const w = mount(BaseModal, {
      props: { open: true, title: 'Ubah', persistent: false },
      slots: { default: '<input id="x">', footer: '<button class="btn-primary" id="save">Simpan</button>' },
      attachTo: document.body,
    });
    await nextTick();
    const save = document.getElementById('save');
    save.focus();
    // The save runs: the dialog turns persistent and the button is disabled, which drops focus.
    await w.setProps({ persistent: true });
    save.blur(); // what the browser does to a focused button that gets disabled
    save.disabled = true;
    expect(document.querySelector('[role=dialog]').contains(document.activeElement)).toBe(false);
    // The save failed: the dialog may close again.
    await w.setProps({ persistent: false });
    save.disabled = false;
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(w.emitted('update:open')).toEqual([[false]]);
    // Tab from the page body brings focus back into the dialog.
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    expect(document.querySelector('[role=dialog]').contains(document.activeElement)).toBe(true);
    w.unmount();
  });

  test('Escape closes only the topmost dialog', async () => {
    const below = mount(BaseModal, { props: { open: true, title: 'Formulir' }, attachTo: document.body });
    const above = mount(BaseModal, { props: { open: true, title: 'Yakin?' }, attachTo: document.body });
    await nextTick();
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(above.emitted('update:open')).toEqual([[false]]);
    expect(below.emitted('update:open')).toBeUndefined();
    await above.setProps({ open: false });
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(below.emitted('update:open')).toEqual([[false]]);
    above.unmount();
    below.unmount();
  });
});

describe('confirm()', () => {
  test.each([
    ['.btn-danger', true],
    ['.btn-secondary', false],
  ])('resolves by the button pressed (%s)', async (selector, answer) => {
    const w = mount(BaseConfirmDialog, { props: { host: true }, attachTo: document.body });
    const p = confirm({ title: 'Hapus data?', message: 'Data siswa akan dihapus.', danger: true, confirmText: 'Hapus' });
    await nextTick();
    await nextTick();
    expect(document.body.textContent).toContain('Data siswa akan dihapus.');
    document.querySelector(`.modal-footer ${selector}`).click();
    await expect(p).resolves.toBe(answer);
    w.unmount();
  });
});

describe('BaseField', () => {
  test('shows the error under the control and marks it invalid', async () => {
    const w = mount(BaseField, { props: { label: 'Nama', modelValue: '', error: 'Nama wajib diisi', name: 'name' } });
    const input = w.find('input');
    expect(input.attributes('aria-invalid')).toBe('true');
    expect(input.attributes('name')).toBe('name');
    expect(w.find('[role=alert]').text()).toBe('Nama wajib diisi');
    expect(input.attributes('aria-describedby')).toBe(w.find('[role=alert]').attributes('id'));
    await input.setValue('Ani');
    expect(w.emitted('update:modelValue')).toEqual([['Ani']]);
  });

  test('number fields give numbers', async () => {
    const w = mount(BaseField, { props: { label: 'Kapasitas', type: 'number', modelValue: 0 } });
    await w.find('input').setValue('30');
    expect(w.emitted('update:modelValue')).toEqual([[30]]);
  });
});

describe('BaseFileUpload', () => {
  function pick(w, file) {
    const input = w.find('input[type=file]');
    Object.defineProperty(input.element, 'files', { value: [file], configurable: true });
    return input.trigger('change');
  }

  test.each([
    ['a file of another kind', () => new File(['x'], 'foto.exe', { type: 'application/octet-stream' }), 'Jenis berkas tidak didukung'],
    ['a file over the size limit', () => new File([new Uint8Array(2 * 1024 * 1024)], 'besar.xlsx'), 'melebihi batas 1 MB'],
  ])('refuses %s before sending', async (_name, makeFile, message) => {
    const w = mount(BaseFileUpload, { props: { accept: '.xlsx,.xls', maxSizeMb: 1 } });
    await pick(w, makeFile());
    await flushPromises();
    expect(w.find('[role=alert]').text()).toContain(message);
    expect(w.emitted('select')).toBeUndefined();
  });

  test('hands an accepted file to the parent', async () => {
    const w = mount(BaseFileUpload, { props: { accept: '.xlsx' } });
    const file = new File(['x'], 'Data Siswa.XLSX');
    await pick(w, file);
    expect(w.emitted('select')).toEqual([[file]]);
    expect(w.text()).toContain('Data Siswa.XLSX');
  });
});

describe('BaseFileField', () => {
  test('speaks Indonesian: its own button, "belum ada berkas", then the chosen name; clear forgets it', async () => {
    const w = mount(BaseFileField, { props: { label: 'File cadangan', accept: '.zip' }, attrs: { 'data-testid': 'berkas' } });
    const input = w.find('input[type=file]');
    expect(input.attributes('data-testid')).toBe('berkas');
    expect(input.attributes('accept')).toBe('.zip');
    expect(w.text()).toContain('Pilih berkas');
    expect(w.find('.file-field-name').text()).toBe('belum ada berkas');
    // Both the field's label and the button open the same input.
    expect(w.findAll('label').map((l) => l.attributes('for'))).toEqual([input.attributes('id'), input.attributes('id')]);
    const file = new File(['x'], 'cadangan sekolah.zorva');
    Object.defineProperty(input.element, 'files', { value: [file], configurable: true });
    await input.trigger('change');
    expect(w.emitted('change')).toEqual([[file]]);
    expect(w.find('.file-field-name').text()).toBe('cadangan sekolah.zorva');
    w.vm.clear();
    await nextTick();
    expect(w.find('.file-field-name').text()).toBe('belum ada berkas');
  });
});

describe('BaseTabs', () => {
  const tabs = [
    { id: 'a', label: 'Kelas', count: 3 },
    { id: 'b', label: 'Tingkat', count: 0 },
    { id: 'c', label: 'Jurusan', count: null },
  ];

  test('marks the active tab, shows counts (zero too, none when null) and moves with the arrow keys', async () => {
    const w = mount(BaseTabs, { props: { tabs, modelValue: 'a', 'onUpdate:modelValue': (v) => w.setProps({ modelValue: v }) } });
    const buttons = w.findAll('[role=tab]');
    expect(buttons.map((b) => b.attributes('aria-selected'))).toEqual(['true', 'false', 'false']);
    expect(w.findAll('.tab-count').map((c) => c.text())).toEqual(['3', '0']);
    await buttons[0].trigger('keydown', { key: 'ArrowLeft' });
    expect(w.emitted('update:modelValue').at(-1)).toEqual(['c']);
    await buttons[2].trigger('keydown', { key: 'ArrowRight' });
    expect(w.emitted('update:modelValue').at(-1)).toEqual(['a']);
    await buttons[1].trigger('click');
    expect(w.emitted('update:modelValue').at(-1)).toEqual(['b']);
  });
});

describe('BaseRowActions', () => {
  test('names the row in its labels, keeps the own buttons between and can leave out delete', async () => {
    const w = mount(BaseRowActions, { props: { name: 'Ani' }, slots: { default: '<button class="own">Kunci</button>' } });
    expect(w.findAll('button').map((b) => b.attributes('aria-label') || b.text())).toEqual(['Ubah Ani', 'Kunci', 'Hapus Ani']);
    await w.findAll('button')[2].trigger('click');
    expect(w.emitted('remove')).toHaveLength(1);
    await w.setProps({ remove: false });
    expect(w.findAll('button')).toHaveLength(2);
  });
});
