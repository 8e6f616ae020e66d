// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';

vi.mock('../../../api/ai.js', async (importOriginal) => ({ ...(await importOriginal()), fetchAiSettings: vi.fn(), saveAiSettings: vi.fn() }));
const ai = await import('../../../api/ai.js');
const { toasts } = (await import('../../../composables/useToast.js')).useToast();
const { default: AiSettingsPanel } = await import('./AiSettingsPanel.vue');

const $ = (sel) => document.body.querySelector(sel);

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

const SETTINGS = {
  models: [{ id: 4, name: 'Model A', provider: 'openai', code: 'a' }],
  active_setting: { active_model_ids: [4] },
  api_keys: [{ provider: 'openai', api_key: '••••••••1234' }],
};

describe('AI settings', () => {
  test('a save is noted beside its button, the form stays on the page while it reloads, and a change clears the note', async () => {
    ai.fetchAiSettings.mockResolvedValue(SETTINGS);
    mount(AiSettingsPanel, { attachTo: document.body });
    await flushPromises();
    let reread;
    ai.saveAiSettings.mockResolvedValueOnce({});
    ai.fetchAiSettings.mockReturnValueOnce(new Promise((r) => (reread = r)));
    $('[data-testid="ai-settings-save"]').click();
    await flushPromises();
    // Reading the stored settings again keeps the form (and the page's place).
    expect($('[data-testid="ai-settings-save"]')).not.toBeNull();
    expect(document.body.textContent).not.toContain('Memuat pengaturan');
    reread(SETTINGS);
    await flushPromises();
    const note = $('[data-testid="ai-settings-saved"]');
    expect(note.textContent.trim()).toBe('Pengaturan AI tersimpan.');
    expect(note.parentElement).toBe($('[data-testid="ai-settings-save"]').parentElement);
    expect(toasts.length).toBe(0);
    const key = $('[data-testid="ai-key-gemini"]');
    key.value = 'AIza-baru-12345';
    key.dispatchEvent(new Event('input'));
    await flushPromises();
    expect($('[data-testid="ai-settings-saved"]').textContent.trim()).toBe('');
  });

  test('a refused save says why beside the button, and the form stays', async () => {
    ai.fetchAiSettings.mockResolvedValue(SETTINGS);
    mount(AiSettingsPanel, { attachTo: document.body });
    await flushPromises();
    ai.saveAiSettings.mockRejectedValueOnce(new Error('Model tidak ditemukan'));
    $('[data-testid="ai-settings-save"]').click();
    await flushPromises();
    expect($('[data-testid="ai-settings-error"]').textContent).toBe('Model tidak ditemukan');
    expect($('[data-testid="ai-settings-saved"]').textContent.trim()).toBe('');
    expect($('[data-testid="ai-settings-save"]')).not.toBeNull();
  });
});
