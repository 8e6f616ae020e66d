// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import { bankWordName } from '../../../api/banks.js';

vi.mock('../../../api/request.js', async (importOriginal) => ({ ...(await importOriginal()), download: vi.fn() }));
const request = await import('../../../api/request.js');
const { default: WordExportDialog } = await import('./WordExportDialog.vue');

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

const $ = (sel) => document.body.querySelector(sel);

describe('word export name', () => {
  test.each([
    [{ id: 3, title: 'Ujian Akhir IPA' }, 'Ujian Akhir IPA.docx'],
    [{ id: 3, title: 'Semua Tipe: IPA/IPS 7' }, 'Semua Tipe IPA IPS 7.docx'],
    [{ id: 3, title: '  "PAS"  Ganjil?\n' }, 'PAS Ganjil.docx'],
    [{ id: 3, title: '..' }, 'Bank Soal 3.docx'],
    [{ id: 4, title: '' }, 'Bank Soal 4.docx'],
  ])('%o downloads as %s', (bank, name) => {
    expect(bankWordName(bank)).toBe(name);
  });
});

describe('word export dialog', () => {
  test('says what the document carries, leaves out and gives back in another form before the download, which is named after the bank', async () => {
    request.download.mockResolvedValueOnce('Matematika Kelas 7 A.docx');
    const w = mount(WordExportDialog, { props: { open: false, bank: { id: 9, title: 'Matematika: Kelas 7/A' } }, attachTo: document.body });
    await w.setProps({ open: true });
    await nextTick();
    const note = $('[data-testid="word-export-dialog"]').textContent;
    const leftOut = $('[data-testid="word-export-left-out"]').textContent;
    for (const what of ['gambar, audio dan video', 'jenis dan ukuran huruf', 'bobot soal', 'tingkat kesulitan', 'pembahasan', 'pilihan sesudah E']) {
      expect(leftOut).toContain(what);
    }
    // An essay's rubric goes as its key line, save the rubrics that line cannot carry.
    const rubric = 'rubrik soal uraian ikut sebagai baris Kunci, kecuali rubrik yang memuat tabel';
    expect(leftOut).toContain(rubric);
    // Formatting, colours, readings and tables are no longer named as left out: they come back.
    const others = leftOut.replace(rubric, '');
    for (const kept of ['tebal', 'pangkat', 'tabel', 'warna', 'stabilo', 'furigana']) expect(others).not.toContain(kept);
    expect(note).toContain('dapat diimpor lagi');
    expect(note).toContain('pangkat atas dan bawah');
    expect(note).toContain('warna teks dan stabilo, cara baca di atas huruf (furigana, pinyin) serta tabel, juga sel yang digabung');
    const changed = $('[data-testid="word-export-changed"]').textContent;
    for (const what of ['daftar bernomor', 'pasangan menjodohkan ditulis dalam satu baris', 'label yang diletakkan di atas gambar menjadi teks biasa']) {
      expect(changed).toContain(what);
    }
    // A "::" in a question's or an option's line comes back as text: nothing to name.
    expect(changed).not.toContain('::');
    expect($('[data-testid="word-export-name"]').textContent).toBe('Matematika Kelas 7 A.docx');
    // Nothing is fetched until the teacher asks for the file.
    expect(request.download).not.toHaveBeenCalled();

    $('[data-testid="word-export-download"]').click();
    await flushPromises();
    expect(request.download).toHaveBeenCalledWith('/admin/banks/9/export', expect.objectContaining({ filename: 'Matematika Kelas 7 A.docx' }));
    expect(w.emitted('update:open')).toEqual([[false]]);
  });
});
