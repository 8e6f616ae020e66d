// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';

vi.mock('../../../api/seb.js', () => ({ fetchSebDefaults: vi.fn(), downloadSeb: vi.fn() }));
const seb = await import('../../../api/seb.js');
const { default: SebPanel } = await import('./SebPanel.vue');

const $ = (sel) => document.body.querySelector(sel);

function type(testid, value) {
  const input = $(`[data-testid="${testid}"]`);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function download() {
  $('[data-testid="seb-panel"]').dispatchEvent(new Event('submit'));
  await flushPromises();
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('Safe Exam Browser panel', () => {
  test('the outcome line is a live region before it says anything; an edited field clears the outcome and the refusal', async () => {
    seb.fetchSebDefaults.mockResolvedValueOnce({ quit_url: 'seb://quit', default_start_url: 'http://cbt.sekolah/student/login' });
    mount(SebPanel, { attachTo: document.body });
    await flushPromises();
    const note = $('[data-testid="seb-done"]');
    expect([note.getAttribute('role'), note.getAttribute('aria-live'), note.textContent.trim()]).toEqual(['status', 'polite', '']);

    type('seb-admin-password', 'rahasia1');
    type('seb-quit-password', 'keluar-ujian');
    seb.downloadSeb.mockResolvedValueOnce('SEB-Sekolah-20260101.seb');
    await download();
    // The same line, now with the outcome: screen readers announce the change.
    expect($('[data-testid="seb-done"]')).toBe(note);
    expect(note.textContent.trim()).toBe('File SEB-Sekolah-20260101.seb berhasil dibuat dan diunduh.');
    type('seb-settings-password', 'kunci');
    await flushPromises();
    expect(note.textContent.trim()).toBe('');

    seb.downloadSeb.mockRejectedValueOnce(new Error('File SEB gagal dibuat.'));
    await download();
    expect($('[data-testid="seb-error"]').textContent).toBe('File SEB gagal dibuat.');
    type('seb-quit-password', 'keluar-ujian-2');
    await flushPromises();
    expect($('[data-testid="seb-error"]')).toBeNull();
  });

  test('proposed values that could not be read stay said while the form is edited', async () => {
    seb.fetchSebDefaults.mockRejectedValueOnce(new Error('Pengaturan SEB gagal dimuat.'));
    mount(SebPanel, { attachTo: document.body });
    await flushPromises();
    type('seb-admin-password', 'rahasia1');
    await flushPromises();
    expect($('[role=alert]').textContent).toBe('Pengaturan SEB gagal dimuat.');
  });
});
