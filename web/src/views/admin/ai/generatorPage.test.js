// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { createRouter, createMemoryHistory } from 'vue-router';

vi.mock('../../../api/ai.js', async (importOriginal) => ({ ...(await importOriginal()), streamGeneration: vi.fn() }));
vi.mock('../../../api/banks.js', async (importOriginal) => ({
  ...(await importOriginal()),
  fetchAllBanks: vi.fn(async () => [{ id: 12, code: 'IPA', title: 'Sel' }]),
  createQuestion: vi.fn(),
  createPassage: vi.fn(),
}));
const ai = await import('../../../api/ai.js');
const banks = await import('../../../api/banks.js');
const { default: AiGeneratorPage } = await import('./AiGeneratorPage.vue');

const $ = (sel) => document.body.querySelector(sel);
const CARD_LINK =
  '/admin/ai-generator?bank_id=12&topic=Sel+hewan&compositions=%7B%22essay%22%3A2%2C%22multiple_choice%22%3A10%7D&mode=mixed&include_passage=true';

async function open(path) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/admin/ai-generator', component: AiGeneratorPage },
      { path: '/admin/banks/:id', component: { template: '<div />' } },
    ],
  });
  router.push(path);
  await router.isReady();
  const w = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body });
  await flushPromises();
  return { w, router };
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('AI generator page', () => {
  test("a card followed while the generator is open fills the form with the card's request", async () => {
    const { router } = await open('/admin/ai-generator?topic=Lama&question_count=3');
    $('[data-testid="generator-topic"]').value = '';
    $('[data-testid="generator-topic"]').dispatchEvent(new Event('input'));
    $('[data-testid="generator-form"]').dispatchEvent(new Event('submit'));
    await flushPromises();
    expect(document.body.textContent).toContain('Tulis topik atau materi soal.');

    await router.push(CARD_LINK);
    await flushPromises();
    expect($('[data-testid="generator-topic"]').value).toBe('Sel hewan');
    expect($('[data-testid="generator-mixed"]').checked).toBe(true);
    expect($('[data-testid="composition-multiple_choice"]').value).toBe('10');
    expect($('[data-testid="composition-essay"]').value).toBe('2');
    const box = (label) => [...document.querySelectorAll('label.check')].find((l) => l.textContent.includes(label)).querySelector('input');
    expect(box('bacaan').checked).toBe(true);
    expect(box('pembahasan').checked).toBe(false);
    expect($('[data-testid="generator-bank"]').value).toBe('12');
    expect(document.body.textContent).not.toContain('Tulis topik atau materi soal.');

    // Another query (the settings tab) leaves the form as it is.
    await router.push('/admin/ai-generator?tab=settings');
    await router.push('/admin/ai-generator');
    await flushPromises();
    expect($('[data-testid="generator-topic"]').value).toBe('Sel hewan');
  });

  test('why saving stopped shows beside the save button; the first marked question takes the focus', async () => {
    const answer = [
      { type: 'essay', content: 'Jelaskan sel', weight: 1 },
      { type: 'essay', content: '', weight: 1 },
      { type: 'essay', content: 'Sebutkan organel', weight: 1 },
      { type: 'essay', content: 'Apa itu inti sel?', weight: 1 },
    ];
    ai.streamGeneration.mockImplementation(async (_body, handlers) => handlers.onChunk(JSON.stringify(answer)));
    await open('/admin/ai-generator?topic=Sel&bank_id=12&question_type=essay&question_count=4');
    $('[data-testid="generator-form"]').dispatchEvent(new Event('submit'));
    await flushPromises();
    // The empty question of the answer is refused with its reason, never offered.
    expect($('[data-testid="generator-refused"]').textContent.trim()).toBe(
      '1 soal dari jawaban model ditolak karena kosong atau tidak lengkap (soal 2: Pertanyaan wajib diisi).',
    );
    expect($('[data-testid="generated-2"]')).not.toBeNull();
    expect($('[data-testid="generated-3"]')).toBeNull();
    expect(document.body.textContent).toContain('3 soal siap disimpan');

    // A question emptied in the preview is marked when saving.
    const emptied = $('[data-testid="generated-1"] [data-testid="generated-content"]');
    emptied.value = '';
    emptied.dispatchEvent(new Event('input'));
    await flushPromises();

    const save = () => $('[data-testid="generator-save"]').click();
    const why = () => $('[data-testid="generator-save-error"]');
    save();
    await flushPromises();
    expect(why().textContent.trim()).toBe('Perbaiki soal yang ditandai sebelum disimpan.');
    expect(why().getAttribute('role')).toBe('alert');
    expect(document.activeElement).toBe($('[data-testid="generated-1"] [data-testid="generated-content"]'));
    expect($('.alert-error')).toBeNull();
    expect(banks.createQuestion).not.toHaveBeenCalled();

    // Mended; the second question fails on the server.
    const content = $('[data-testid="generated-1"] [data-testid="generated-content"]');
    content.value = 'Apa itu membran sel?';
    content.dispatchEvent(new Event('input'));
    banks.createQuestion.mockResolvedValueOnce({ id: 1 }).mockRejectedValueOnce(new Error('Soal gagal disimpan.'));
    save();
    await flushPromises();
    expect(why().textContent.trim()).toBe('1 soal tersimpan; berikutnya gagal: Soal gagal disimpan.');
    expect($('.alert-error')).toBeNull();
    expect($('[data-testid="generated-2"]')).toBeNull();

    // Without a bank the field announces the reason; the text beside the button is not a second alert.
    const bank = $('[data-testid="generator-bank"]');
    bank.value = '';
    bank.dispatchEvent(new Event('change'));
    await flushPromises();
    save();
    await flushPromises();
    expect(why().textContent.trim()).toBe('Pilih bank soal tujuan.');
    expect(why().getAttribute('role')).toBeNull();
    expect(document.activeElement).toBe(bank);
  });
});
