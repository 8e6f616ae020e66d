// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import { importAttention, savedSentence, warningsHeading, wordImportReport } from './wordImportModel.js';

vi.mock('../../../api/request.js', async (importOriginal) => ({ ...(await importOriginal()), upload: vi.fn() }));
const request = await import('../../../api/request.js');
const { default: WordImportDialog } = await import('./WordImportDialog.vue');

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

const $ = (sel) => document.body.querySelector(sel);
const $$ = (sel) => [...document.body.querySelectorAll(sel)];

const ANSWER = {
  status: 'success',
  message: 'File imported successfully',
  data: {
    saved: 3,
    warnings: [
      { question: 2, line: 8, message: 'Soal 2 (baris 8): kunci E tidak ada di pilihan A–B' },
      { question: 3, line: 12, message: 'Soal 3 (baris 12): tidak ada baris Kunci, jadi tidak ada pilihan yang ditandai benar' },
    ],
  },
};

describe('word import report', () => {
  test('reads the count and the warnings of the answer', () => {
    expect(wordImportReport(ANSWER)).toEqual({ saved: 3, warnings: ANSWER.data.warnings });
    // An answer without data (an older server) shows no count and no list.
    expect(wordImportReport({ status: 'success', message: 'File imported successfully' })).toEqual({ saved: null, warnings: [] });
    expect(wordImportReport({ data: { saved: '3', warnings: [null, { message: '' }, { message: 'x' }] } })).toEqual({
      saved: null,
      warnings: [{ question: null, line: null, message: 'x' }],
    });
    expect(savedSentence(0)).toBe('0 soal tersimpan di bank ini.');
    expect(warningsHeading(1)).toBe('Satu hal perlu diperiksa lagi');
    expect(warningsHeading(4)).toBe('4 hal perlu diperiksa lagi');
  });

  test.each([
    ['warnings', { saved: 3, warnings: [{ message: 'a' }, { message: 'b' }] }, 'Dokumen Word diimpor: 3 soal tersimpan, 2 hal perlu diperiksa lagi.'],
    ['warnings without a count', { saved: null, warnings: [{ message: 'a' }] }, 'Dokumen Word diimpor, 1 hal perlu diperiksa lagi.'],
    ['nothing saved', { saved: 0, warnings: [] }, 'Dokumen Word terbaca, tetapi tidak ada soal yang tersimpan.'],
    ['a clean import', { saved: 5, warnings: [] }, ''],
    ['an older answer', { saved: null, warnings: [] }, ''],
  ])('the headline of %s', (_name, report, text) => {
    expect(importAttention(report)).toBe(text);
  });
});

describe('word import dialog', () => {
  async function pick(name = 'soal.docx') {
    const input = $('[data-testid="word-import-dialog"] input[type=file]');
    Object.defineProperty(input, 'files', { value: [new File(['x'], name)], configurable: true });
    input.dispatchEvent(new Event('change'));
    await flushPromises();
  }

  async function openAndPick() {
    const w = mount(WordImportDialog, { props: { open: false, bankId: 7 }, attachTo: document.body });
    await w.setProps({ open: true });
    await nextTick();
    await pick();
    return w;
  }

  test('with warnings: a warning headline with both counts, no success; the count saved and every warning', async () => {
    request.upload.mockResolvedValueOnce(ANSWER);
    const w = await openAndPick();
    expect(request.upload).toHaveBeenCalledWith('/admin/banks/7/import', expect.any(File), expect.objectContaining({ field: 'file' }));
    const result = $('[data-testid="import-result"]').textContent;
    expect($('[data-testid="import-attention"]').textContent.trim()).toBe('Dokumen Word diimpor: 3 soal tersimpan, 2 hal perlu diperiksa lagi.');
    expect($('[data-testid="import-success"]')).toBeNull();
    expect(result).not.toContain('berhasil');
    expect(result).not.toContain('File imported successfully');
    expect($('[data-testid="word-import-saved"]').textContent).toBe('3 soal tersimpan di bank ini.');
    expect($('[data-testid="word-import-warnings"]').textContent).toContain('2 hal perlu diperiksa lagi');
    expect($$('[data-testid="word-import-warning"]').map((li) => li.textContent)).toEqual(ANSWER.data.warnings.map((x) => x.message));
    expect(w.emitted('imported')[0][0].saved).toBe(3);
  });

  test('a success, then another file: the earlier result goes while it is sent and stays away when it is refused', async () => {
    request.upload.mockResolvedValueOnce({ ...ANSWER, data: { saved: 5, warnings: [] } });
    const w = await openAndPick();
    expect($('[data-testid="word-import-saved"]').textContent).toBe('5 soal tersimpan di bank ini.');
    expect($('[data-testid="word-import-warnings"]')).toBeNull();
    expect($('[data-testid="import-success"]').textContent.trim()).toBe('Dokumen Word berhasil diimpor.');
    expect($('[data-testid="import-attention"]')).toBeNull();
    expect(document.body.textContent).toContain('Selesai');

    const sentence = 'Tidak ditemukan soal bernomor di dokumen ini. Dokumen Word dapat ditulis dalam tiga bentuk: …';
    let refuse;
    // The whole file went up before the server refused it.
    request.upload.mockImplementationOnce((_path, _file, { onProgress }) => {
      onProgress(100);
      return new Promise((_, reject) => (refuse = reject));
    });
    await pick('kosong.docx');
    expect($('[data-testid="import-result"]')).toBeNull();
    expect($('[role=progressbar]').getAttribute('aria-valuenow')).toBe('100');
    refuse(new request.ApiError(sentence, { status: 400 }));
    await flushPromises();
    expect($('[role=alert]').textContent).toBe(sentence);
    expect($('[data-testid="import-result"]')).toBeNull();
    // Nothing was taken: no bar stands full beside the refusal.
    expect($('[role=progressbar]')).toBeNull();
    expect(document.body.textContent).not.toContain('Dokumen Word berhasil diimpor.');
    expect(document.body.textContent).not.toContain('soal tersimpan di bank ini');
    expect(w.emitted('failed')).toEqual([[sentence]]);
  });
});
