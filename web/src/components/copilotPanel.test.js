// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { createRouter, createMemoryHistory } from 'vue-router';

vi.mock('../api/copilot.js', () => ({ fetchChatHistory: vi.fn(), clearChatHistory: vi.fn(), streamChat: vi.fn() }));
const copilot = await import('../api/copilot.js');
const { default: CopilotPanel } = await import('./CopilotPanel.vue');

const $ = (sel) => document.body.querySelector(sel);
const $$ = (sel) => [...document.body.querySelectorAll(sel)];
const OLD = [
  { role: 'user', content: 'Pertanyaan lama' },
  { role: 'assistant', content: 'Jawaban lama' },
];
const CARD = { status: 'success', action: 'generate_questions', title: 'AI Generator', message: 'Total: 12 soal', redirect_url: '/admin/ai-generator' };

// A reply the test lets land when it wants.
function held() {
  let settle;
  const promise = new Promise((resolve) => (settle = resolve));
  return { promise, settle };
}

async function openPanel() {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)', component: { template: '<div />' } }] });
  router.push('/admin/banks');
  await router.isReady();
  const w = mount(CopilotPanel, { props: { open: true }, global: { plugins: [router] }, attachTo: document.body });
  await flushPromises();
  return w;
}

async function ask(text) {
  const input = $('[data-testid="copilot-input"]');
  input.value = text;
  input.dispatchEvent(new Event('input'));
  $('.copilot-form').dispatchEvent(new Event('submit'));
  await flushPromises();
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('assistant panel', () => {
  test.each([
    ['the history', 'history'],
    ['the clear', 'clear'],
  ])('%s landing after a question was sent keeps the question and its card', async (_, late) => {
    const reply = held();
    if (late === 'history') copilot.fetchChatHistory.mockReturnValueOnce(reply.promise);
    else {
      copilot.fetchChatHistory.mockResolvedValueOnce(OLD);
      copilot.clearChatHistory.mockReturnValueOnce(reply.promise);
    }
    copilot.streamChat.mockImplementation(async (_body, handlers) => {
      handlers.onChunk('Baik, saya siapkan.');
      handlers.onAction(CARD);
    });
    await openPanel();
    if (late === 'clear') {
      expect($$('.copilot-bubble.user').map((e) => e.textContent)).toEqual(['Pertanyaan lama']);
      $('[data-testid="copilot-clear"]').click();
      await flushPromises();
    }
    await ask('Buatkan 12 soal');
    expect($('[data-testid="copilot-action"]')).not.toBeNull();
    reply.settle(late === 'history' ? OLD : { status: 'success' });
    await flushPromises();
    expect($$('.copilot-bubble.user').map((e) => e.textContent)).toEqual(['Buatkan 12 soal']);
    expect($('[data-testid="copilot-action-message"]').textContent).toContain('Total: 12 soal');
  });

  test('a history or clear with nothing sent meanwhile replaces the list', async () => {
    copilot.fetchChatHistory.mockResolvedValueOnce(OLD);
    copilot.clearChatHistory.mockResolvedValueOnce({ status: 'success' });
    await openPanel();
    expect($$('[data-testid="copilot-answer"]').map((e) => e.textContent)).toEqual(['Jawaban lama']);
    $('[data-testid="copilot-clear"]').click();
    await flushPromises();
    expect($$('.copilot-item')).toHaveLength(0);
  });
});
