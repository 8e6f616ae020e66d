// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';

vi.mock('../../../api/ai.js', async (importOriginal) => ({ ...(await importOriginal()), generateVariants: vi.fn() }));
vi.mock('../../../api/banks.js', async (importOriginal) => ({ ...(await importOriginal()), createQuestion: vi.fn(async () => ({})) }));
const ai = await import('../../../api/ai.js');
const banks = await import('../../../api/banks.js');
const { default: VariantsDialog } = await import('./VariantsDialog.vue');

const $ = (sel) => document.body.querySelector(sel);
const $$ = (sel) => [...document.body.querySelectorAll(sel)];

// Variants as the server hands them on: the model's items, completed from the source.
const whole = {
  content: 'Berapa 3 + 4?',
  type: 'multiple_choice',
  weight: 1,
  options: [
    { option_text: '7', is_correct: true },
    { option_text: '8', is_correct: false },
  ],
};
const empty = { content: '', type: 'multiple_choice', weight: 1, options: [] };

async function openWith(variants) {
  ai.generateVariants.mockResolvedValueOnce(variants);
  const w = mount(VariantsDialog, { props: { bankId: 4, question: { id: 9, number: 1 }, open: false }, attachTo: document.body });
  await w.setProps({ open: true });
  $('[data-testid="variants-ask"]').click();
  await flushPromises();
  return w;
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('AI variants', () => {
  test('an empty variant is not offered; the whole one is, and saving it is open', async () => {
    await openWith([empty, whole, {}]);
    expect($$('[data-testid="generated-content"]').map((t) => t.value)).toEqual(['Berapa 3 + 4?']);
    expect($('[data-testid="variants-refused"]').textContent).toContain('2 varian dari jawaban model tidak ditawarkan');
    expect($('[data-testid="variants-save"]').disabled).toBe(false);

    // A variant whose text the teacher empties is not saved either.
    const text = $('[data-testid="generated-content"]');
    text.value = '  ';
    text.dispatchEvent(new Event('input'));
    await flushPromises();
    expect($('[data-testid="variants-save"]').disabled).toBe(true);
    $('[data-testid="variants-save"]').click();
    await flushPromises();
    expect(banks.createQuestion).not.toHaveBeenCalled();

    text.value = 'Berapa 3 + 5?';
    text.dispatchEvent(new Event('input'));
    await flushPromises();
    $('[data-testid="variants-save"]').click();
    await flushPromises();
    expect(banks.createQuestion).toHaveBeenCalledTimes(1);
    expect(banks.createQuestion.mock.calls[0][0]).toBe(4);
  });

  test('an answer of empty variants only offers nothing to save and says why', async () => {
    await openWith([empty]);
    expect($$('[data-testid="generated-content"]')).toHaveLength(0);
    expect(document.body.textContent).toContain('Jawaban model tidak berisi varian yang dapat dipakai (soal 1: Pertanyaan wajib diisi');
    expect($('[data-testid="variants-save"]').disabled).toBe(true);
  });
});
