import { afterEach, describe, expect, it, vi } from 'vitest';
import { effectScope, nextTick } from 'vue';
import { usePagedList, FILTER_DELAY_MS } from './usePagedList.js';

// A fetch whose answers the test hands out one by one, in any order.
function pendingFetch() {
  const calls = [];
  const fetch = vi.fn(
    (query, { signal }) =>
      new Promise((resolve, reject) => {
        calls.push({ query, signal, resolve, reject });
      }),
  );
  return { fetch, calls };
}

const settle = async () => {
  await nextTick();
  await Promise.resolve();
  await nextTick();
};

let scope = null;
function make(fetch, options) {
  scope = effectScope();
  return scope.run(() => usePagedList(fetch, options));
}

afterEach(() => {
  scope?.stop();
  scope = null;
  vi.useRealTimers();
});

describe('usePagedList, a live list', () => {
  it('reads again every pollMs quietly, and stops with its screen', async () => {
    vi.useFakeTimers();
    const { fetch, calls } = pendingFetch();
    const list = make(fetch, { pollMs: 7000 });
    list.load();
    expect(list.loading.value).toBe(true);
    calls[0].resolve({ rows: [{ id: 1 }], total: 1 });
    await settle();
    expect(list.loading.value).toBe(false);
    vi.advanceTimersByTime(7000);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(list.loading.value).toBe(false); // no spinner for a refresh
    calls[1].reject(new Error('Server sibuk'));
    await settle();
    expect(list.error.value).toBe('Server sibuk');
    expect(list.rows.value).toEqual([{ id: 1 }]);
    vi.advanceTimersByTime(7000);
    calls[2].resolve({ rows: [{ id: 2 }], total: 1 });
    await settle();
    expect(list.error.value).toBe('');
    scope.stop();
    scope = null;
    vi.advanceTimersByTime(21000);
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});

describe('usePagedList, server-paged', () => {
  it('sends page, size, search and filters, and keeps what the server answers', async () => {
    const { fetch, calls } = pendingFetch();
    const list = make(fetch, { filters: { level_id: '', room: '' }, perPage: 50 });
    list.search.value = '  ani ';
    list.filters.room = ' R1 ';
    await settle();
    expect(calls).toHaveLength(1);
    expect(list.loading.value).toBe(true);
    expect(calls.at(-1).query).toEqual({ page: 1, per_page: 50, search: 'ani', level_id: '', room: 'R1' });
    calls.at(-1).resolve({ rows: [{ id: 1 }, { id: 2 }], total: 42 });
    await settle();
    expect(list.rows.value).toEqual([{ id: 1 }, { id: 2 }]);
    expect(list.total.value).toBe(42);
    expect(list.loading.value).toBe(false);
    expect(list.table.value).toMatchObject({ rows: [{ id: 1 }, { id: 2 }], total: 42, page: 1, perPage: 50, loading: false });
  });

  it('loads again on a new page, page size or search; a filter goes back to page 1 with one load', async () => {
    const { fetch, calls } = pendingFetch();
    const list = make(fetch, { filters: { level_id: '' } });
    list.page.value = 3;
    await settle();
    expect(calls).toHaveLength(1);
    expect(calls[0].query.page).toBe(3);

    list.table.value['onUpdate:perPage'](100);
    await settle();
    expect(calls.at(-1).query).toMatchObject({ page: 3, per_page: 100 });

    list.filters.level_id = '7';
    await settle();
    expect(calls.at(-1).query).toMatchObject({ page: 1, level_id: '7' });
    expect(calls).toHaveLength(3);

    // Already on page 1: the filter itself loads.
    list.filters.level_id = '8';
    await settle();
    expect(calls).toHaveLength(4);
    expect(calls.at(-1).query).toMatchObject({ page: 1, level_id: '8' });
  });

  it('waits for a pause in typing on delayed filters', async () => {
    vi.useFakeTimers();
    const { fetch, calls } = pendingFetch();
    const list = make(fetch, { filters: { room: '' }, delayed: ['room'] });
    list.filters.room = 'R';
    await settle();
    list.filters.room = 'R0';
    await settle();
    list.filters.room = 'R01';
    await settle();
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(FILTER_DELAY_MS);
    await settle();
    expect(calls).toHaveLength(1);
    expect(calls[0].query.room).toBe('R01');
  });

  it('never lets an older answer overwrite a newer one, and cancels the older request', async () => {
    const { fetch, calls } = pendingFetch();
    const list = make(fetch);
    list.load();
    list.search.value = 'budi';
    await settle();
    expect(calls).toHaveLength(2);
    expect(calls[0].signal.aborted).toBe(true);
    calls[1].resolve({ rows: [{ id: 9 }], total: 1 });
    await settle();
    calls[0].resolve({ rows: [{ id: 1 }], total: 30 });
    await settle();
    expect(list.rows.value).toEqual([{ id: 9 }]);
    expect(list.total.value).toBe(1);
    expect(list.loading.value).toBe(false);
  });

  it('shows a failure in the server words and keeps the rows it had', async () => {
    const { fetch, calls } = pendingFetch();
    const list = make(fetch);
    list.load();
    calls[0].resolve({ rows: [{ id: 1 }], total: 1 });
    await settle();
    list.load();
    calls[1].reject(new Error('Data siswa gagal dimuat.'));
    await settle();
    expect(list.error.value).toBe('Data siswa gagal dimuat.');
    expect(list.rows.value).toEqual([{ id: 1 }]);
    expect(list.loading.value).toBe(false);

    // A cancelled request is no failure.
    list.load();
    const abort = new Error('aborted');
    abort.name = 'AbortError';
    calls[2].reject(abort);
    await settle();
    expect(list.error.value).toBe('');
  });

  it('follows the page the server moved to without loading again, and keeps the selection across pages', async () => {
    const { fetch, calls } = pendingFetch();
    const list = make(fetch);
    list.selected.value = [100, 101];
    list.page.value = 9;
    await settle();
    calls[0].resolve({ rows: [{ id: 1 }], total: 21, page: 2 });
    await settle();
    expect(list.page.value).toBe(2);
    expect(calls).toHaveLength(1);
    expect(list.selected.value).toEqual([100, 101]);
    list.page.value = 1;
    await settle();
    expect(calls).toHaveLength(2);
  });

  it('clears filters back to their first values and tells whether any is set', async () => {
    const { fetch } = pendingFetch();
    const list = make(fetch, { filters: { level_id: '', status: 'active' } });
    expect(list.filtersOn.value).toBe(false);
    list.filters.level_id = '3';
    expect(list.filtersOn.value).toBe(true);
    list.clearFilters();
    expect(list.filters).toEqual({ level_id: '', status: 'active' });
    expect(list.filtersOn.value).toBe(false);
  });

  it('cancels what is on its way when the screen goes away', async () => {
    const { fetch, calls } = pendingFetch();
    const list = make(fetch);
    list.load();
    scope.stop();
    expect(calls[0].signal.aborted).toBe(true);
    calls[0].resolve({ rows: [{ id: 1 }], total: 1 });
    await settle();
    expect(list.rows.value).toEqual([]);
  });
});

describe('usePagedList, local', () => {
  const users = [
    { id: 1, role: 'admin' },
    { id: 2, role: 'guru' },
    { id: 3, role: 'guru' },
  ];

  it('loads every row once, narrows them by the screen filter and pages them in the table', async () => {
    const fetch = vi.fn(async () => users);
    const list = make(fetch, { local: true, filters: { role: '' }, view: (rows, f) => rows.filter((u) => !f.role || u.role === f.role) });
    await list.load();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(list.table.value.total).toBeNull();
    expect(list.table.value.rows).toHaveLength(3);

    list.page.value = 2;
    list.filters.role = 'guru';
    await settle();
    expect(list.page.value).toBe(1);
    expect(list.table.value.rows.map((u) => u.id)).toEqual([2, 3]);
    list.search.value = 'x';
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('drops selections of rows that are gone after a load', async () => {
    let rows = users;
    const list = make(async () => rows, { local: true });
    list.selected.value = [1, 3];
    rows = users.slice(0, 2);
    await list.load();
    expect(list.selected.value).toEqual([1]);
  });
});
