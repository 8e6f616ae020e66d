// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import { ApiError } from '../../../api/request.js';

vi.mock('../../../api/banks.js', () => ({
  createMixBank: vi.fn(),
  updateMixBank: vi.fn(),
  fetchBank: vi.fn(async () => ({ questions: [{ type: 'essay' }, { type: 'multiple_choice' }, { type: 'essay' }] })),
  auditBank: vi.fn(),
  setQuestionWeight: vi.fn(async () => ({})),
}));
const RouterLink = { props: ['to'], template: '<a :href="to"><slot /></a>' };

const api = await import('../../../api/banks.js');
const { default: MixBankForm } = await import('./MixBankForm.vue');
const { default: AuditPanel } = await import('./AuditPanel.vue');

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

const $ = (sel) => document.body.querySelector(sel);

describe('mixed-bank form', () => {
  test('shows the availability counts and the 422 sentences by bank', async () => {
    const banks = [
      { id: 4, title: 'Bank 4', code: 'B4', bank_type: 'standard' },
      { id: 6, title: 'Campur', code: 'M', bank_type: 'mix' },
    ];
    const w = mount(MixBankForm, { props: { open: false, banks }, attachTo: document.body });
    await w.setProps({ open: true });
    await nextTick();
    expect($('[data-testid="mix-parent-6"]')).toBeNull(); // mixed banks are no parents
    $('[data-testid="mix-parent-4"]').click();
    await flushPromises();
    expect($('[data-testid="mix-row-4"]').textContent).toContain('tersedia 3 soal');
    const mode = $('[data-testid="mix-mode-4"]');
    mode.value = 'per_type';
    mode.dispatchEvent(new Event('change'));
    await nextTick();
    expect($('[data-testid="mix-row-4"]').textContent).toMatch(/Uraian \/ 2/);
    const essay = $('[data-testid="mix-type-4-essay"]');
    essay.value = '5';
    essay.dispatchEvent(new Event('input'));
    for (const [name, v] of [
      ['code', 'MIX'],
      ['title', 'Campuran'],
    ]) {
      const el = $(`[name="${name}"]`);
      el.value = v;
      el.dispatchEvent(new Event('input'));
    }
    const sentence = "Dari bank 'Bank 4' hanya tersedia 2 soal untuk tipe essay, Anda meminta 5 soal.";
    api.createMixBank.mockRejectedValueOnce(new ApiError('Validasi gagal', { status: 422, body: { errors: { 'Bank 4 (essay)': sentence } } }));
    $('[data-testid="mix-form"]').dispatchEvent(new Event('submit'));
    await flushPromises();
    expect(api.createMixBank).toHaveBeenCalledWith(
      expect.objectContaining({ code: 'MIX', parent_bank_ids: [4], bank_compositions: { 4: { mode: 'per_type', type_compositions: { essay: 5 } } } }),
    );
    const refusals = $('[data-testid="mix-refusals"]');
    expect(refusals.querySelector('strong').textContent).toBe('Bank 4');
    expect(refusals.textContent).toContain(sentence);
    w.unmount();
  });
});

describe('audit panel', () => {
  test('shows the score and findings, and fixes a weight', async () => {
    api.auditBank.mockResolvedValueOnce({
      total_questions: 3,
      total_ok: 2,
      total_warnings: 1,
      total_critical: 0,
      total_pedagogy: 0,
      health_score: 67,
      model_used: 'Rules Engine (Sistem)',
      findings: [
        {
          question_id: 11,
          question_number: 2,
          question_type: 'essay',
          severity: 'warning',
          issue_type: 'Kunci/Rubrik Kosong',
          description: 'x',
          current_weight: 0,
        },
      ],
    });
    // Rule findings carry weight 0: the panel shows the stored weight instead.
    const w = mount(AuditPanel, { props: { bankId: 5, canEdit: true, weights: { 11: 1.5 } }, global: { stubs: { RouterLink } }, attachTo: document.body });
    await w.find('[data-testid="audit-run"]').trigger('click');
    await flushPromises();
    expect(w.find('[data-testid="audit-question-11"]').text()).toContain('sekarang 1.5');
    expect(w.find('[data-testid="audit-weight-11"]').element.value).toBe('1.5');
    expect(w.find('[data-testid="audit-score"]').text()).toContain('67');
    expect(w.find('[data-testid="audit-question-11"]').text()).toContain('Peringatan');
    expect(w.find('a[href="/admin/banks/5/questions/11/edit"]').exists()).toBe(true);
    await w.find('[data-testid="audit-weight-11"]').setValue('0');
    await w.find('form.weight').trigger('submit');
    expect(api.setQuestionWeight).not.toHaveBeenCalled();
    expect(w.text()).toContain('Bobot harus lebih dari 0.');
    await w.find('[data-testid="audit-weight-11"]').setValue('2.5');
    await w.find('form.weight').trigger('submit');
    await flushPromises();
    expect(api.setQuestionWeight).toHaveBeenCalledWith(11, 2.5);
    expect(w.emitted('weight-changed')).toHaveLength(1);
    w.unmount();
  });

  test('an AI review that did not run is said, and the findings are the rules alone', async () => {
    const sentence = 'OpenAI menolak API Key (kode 401). Periksa API Key OpenAI di Pengaturan AI.';
    api.auditBank.mockResolvedValueOnce({
      total_questions: 2,
      total_ok: 2,
      total_warnings: 0,
      total_critical: 0,
      total_pedagogy: 0,
      health_score: 100,
      model_used: 'Rules Engine (Sistem)',
      findings: [],
      ai_failure: sentence,
      ai_failure_detail: 'openai error: 401 Incorrect API key provided: ***',
    });
    const w = mount(AuditPanel, { props: { bankId: 5, canAi: true }, global: { stubs: { RouterLink } }, attachTo: document.body });
    await w.find('[data-testid="audit-ai"]').setValue(true);
    await w.find('[data-testid="audit-run"]').trigger('click');
    await flushPromises();
    expect(api.auditBank).toHaveBeenLastCalledWith(5, { enableAi: true });
    expect(w.find('[data-testid="audit-ai-failure"]').text()).toContain(`Tinjauan AI tidak berjalan. ${sentence}`);
    expect(w.find('[data-testid="failure-detail"]').text()).toContain('Incorrect API key provided: ***');
    expect(w.find('[data-testid="audit-engine"]').text()).toContain('hanya dari pemeriksaan aturan');
    expect(w.find('[data-testid="audit-empty"]').text()).toBe('Pemeriksaan aturan tidak menemukan masalah. Soal belum ditinjau AI.');
    expect(w.text()).not.toContain('Semua soal lolos');
    w.unmount();
  });
});
