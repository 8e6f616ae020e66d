// @vitest-environment jsdom
import { describe, it, expect, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import QuestionAnswer from './QuestionAnswer.vue';
import { installExamGuard, isDevToolsKey, navigationType } from './examGuard.js';

vi.mock('../../../lib/math.js', () => ({ typesetMath: () => Promise.resolve(), mayContainMath: () => false }));

const blank = { option_id: null, essay_text: null, is_doubtful: false };
const opts = (...list) => list.map(([id, text, pair_text = '']) => ({ id, text, pair_text }));

function widget(question, answer = blank) {
  return mount(QuestionAnswer, { props: { question, answer } });
}
const last = (w) => w.emitted('change').at(-1)[0];

describe('QuestionAnswer writes each type in the form the sync takes', () => {
  it('single choice: the option id', async () => {
    const w = widget({ id: 1, type: 'multiple_choice', options: opts([11, 'A'], [12, 'B']) });
    await w.get('[data-testid="option-12"]').trigger('click');
    expect(last(w)).toEqual({ ...blank, option_id: 12 });
  });

  it('complex choice: a list of chosen ids, toggled', async () => {
    const q = { id: 2, type: 'complex_multiple_choice', options: opts([21, 'A'], [22, 'B']) };
    const w = widget(q, { ...blank, essay_text: '[21]' });
    await w.get('[data-testid="option-22"]').trigger('click');
    expect(JSON.parse(last(w).essay_text)).toEqual([21, 22]);
    await w.get('[data-testid="option-21"]').trigger('click');
    expect(JSON.parse(last(w).essay_text)).toEqual([]);
  });

  it('statements: one verdict word per statement', async () => {
    const q = { id: 3, type: 'agree_disagree', statement_form: true, options: opts([31, 'x'], [32, 'y']) };
    const w = widget(q, { ...blank, essay_text: '{"31":"setuju"}' });
    await w.get('[data-testid="verdict-32-tidak setuju"]').trigger('click');
    expect(JSON.parse(last(w).essay_text)).toEqual({ 31: 'setuju', 32: 'tidak setuju' });
  });

  it('sorting: the order of the shown ids, moved by the arrows', async () => {
    const q = { id: 4, type: 'sorting', options: opts([9000000000000001, 'satu'], [9000000000000002, 'dua']) };
    const w = widget(q);
    await w.get('[data-testid="sort-down-0"]').trigger('click');
    expect(JSON.parse(last(w).essay_text)).toEqual([9000000000000002, 9000000000000001]);
  });

  it('matching: the chosen right-hand text per row, from pairs shown as rich text', async () => {
    const q = {
      id: 5,
      type: 'matching',
      options: opts([51, 'Jepang', 'Tokyo'], [52, 'Luas persegi', '<p>s &times; s</p>'], [53, 'Italia', 'Roma']),
    };
    const w = widget(q);
    // The pairs open below the button, rendered (no tags shown), by click or keyboard.
    await w.get('[data-testid="match-52"]').trigger('click');
    const shown = w.findAll('[data-testid^="match-52-option-"]');
    expect(shown.map((o) => o.text())).toEqual(['Tokyo', 's × s', 'Roma']);
    expect(shown[1].html()).toContain('<p>s × s</p>');
    await shown[1].trigger('click');
    expect(JSON.parse(last(w).essay_text)).toEqual({ 52: '<p>s &times; s</p>' });
    expect(w.find('[data-testid="match-52-option-0"]').exists()).toBe(false);

    await w.setProps({ answer: last(w) });
    expect(w.get('[data-testid="match-52"]').text()).toContain('s × s');
    const button = w.get('[data-testid="match-51"]');
    await button.trigger('keydown', { key: 'ArrowDown' });
    await button.trigger('keydown', { key: 'ArrowDown' });
    await button.trigger('keydown', { key: 'ArrowDown' });
    await button.trigger('keydown', { key: 'Enter' });
    expect(JSON.parse(last(w).essay_text)).toEqual({ 51: 'Roma', 52: '<p>s &times; s</p>' });
  });

  it('short answer and essay: the typed text; disabled widgets emit nothing', async () => {
    const w = widget({ id: 6, type: 'short_answer', options: [] });
    await w.get('[data-testid="short-answer"]').setValue('jupiter');
    expect(last(w).essay_text).toBe('jupiter');
    const off = mount(QuestionAnswer, {
      props: { question: { id: 7, type: 'multiple_choice', options: opts([71, 'A']) }, answer: blank, disabled: true },
    });
    await off.get('[data-testid="option-71"]').trigger('click');
    expect(off.emitted('change')).toBeUndefined();
  });
});

describe('exam guard', () => {
  it('knows the developer-tools keys', () => {
    expect(isDevToolsKey({ key: 'F12' })).toBe(true);
    expect(isDevToolsKey({ key: 'i', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(isDevToolsKey({ key: 'u', metaKey: true })).toBe(true);
    expect(isDevToolsKey({ key: 'c', ctrlKey: true })).toBe(false);
  });

  it('reports each kind at most once per gap and removes its listeners', () => {
    let now = 0;
    const reports = [];
    const remove = installExamGuard((t) => reports.push(t), { gapMs: 1500, now: () => now });
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('blur'));
    now = 2000;
    window.dispatchEvent(new Event('blur'));
    document.dispatchEvent(new Event('copy', { cancelable: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F12', cancelable: true }));
    expect(reports).toEqual(['tab_blur', 'tab_blur', 'copy_paste', 'dev_tools']);
    remove();
    now = 9000;
    window.dispatchEvent(new Event('blur'));
    expect(reports).toHaveLength(4);
  });

  it('a page on its way out (a reload) reports nothing and says it is leaving once', () => {
    const reports = [];
    let left = 0;
    const remove = installExamGuard((t) => reports.push(t), { gapMs: 0, onLeave: () => left++ });
    window.dispatchEvent(new Event('beforeunload'));
    window.dispatchEvent(new Event('pagehide'));
    window.dispatchEvent(new Event('blur'));
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(reports).toEqual([]);
    expect(left).toBe(1);
    // Back from the back-forward cache: the page was left, and is watched again.
    const shown = new Event('pageshow');
    shown.persisted = true;
    window.dispatchEvent(shown);
    expect(reports).toEqual(['tab_blur']);
    window.dispatchEvent(new Event('blur'));
    expect(reports).toEqual(['tab_blur', 'tab_blur']);
    delete document.visibilityState;
    remove();
  });

  it('tells a reload from another way in', () => {
    const perf = (type) => ({ getEntriesByType: () => [{ type }] });
    expect(navigationType(perf('reload'))).toBe('reload');
    expect(navigationType(perf('back_forward'))).toBe('back_forward');
    expect(navigationType({})).toBe('');
  });
});
