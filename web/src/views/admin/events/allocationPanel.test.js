// @vitest-environment jsdom
import { afterEach, expect, test, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';

vi.mock('../../../api/events.js', () => ({
  allocation: { generate: vi.fn(), reset: vi.fn(), print: vi.fn(async () => []) },
}));
vi.mock('../../../api/classes.js', () => ({
  levels: { list: vi.fn(async () => []) },
  groups: { list: vi.fn(async () => []) },
}));

const api = await import('../../../api/events.js');
const { default: AllocationPanel } = await import('./AllocationPanel.vue');

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

test('a run names the rooms seated past their capacity, and the next run clears them', async () => {
  const warning = 'Ruang X-2 (Sesi 1): nomor kursi sampai 30, melebihi kapasitas 20 kursi.';
  api.allocation.generate.mockResolvedValueOnce({ message: 'Alokasi berhasil di-generate.', count: 33, warnings: [warning] });
  api.allocation.generate.mockResolvedValueOnce({ message: 'Alokasi berhasil di-generate.', count: 33 });
  const w = mount(AllocationPanel, { props: { eventId: 4 }, attachTo: document.body });
  await flushPromises();
  await w.get('[data-testid="allocation-generate"]').trigger('click');
  await flushPromises();
  expect(w.get('[data-testid="allocation-count"]').text()).toBe('33 siswa dialokasikan.');
  expect(w.get('[data-testid="allocation-warnings"]').text()).toBe(warning);
  await w.get('[data-testid="allocation-generate"]').trigger('click');
  await flushPromises();
  expect(w.find('[data-testid="allocation-warnings"]').exists()).toBe(false);
});
