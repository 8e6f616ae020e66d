// The state of a list screen: rows, total, loading, the load error, page,
// page size, search, filters and the selection, with one `load()`.
//
// Server-paged (the default): `fetch(query, { signal })` gets
// { page, per_page, search, ...filters } and resolves to { rows, total } (and
// `page` when the server moved to another page). A change of page, page size
// or search loads again; a change of a filter goes back to page 1 first. An
// older request still on its way is cancelled, so a late answer never
// overwrites a newer one.
//
// Local (`local: true`): `fetch({}, { signal })` resolves to every row; the
// table pages and searches them itself, `view(rows, filters)` narrows them for
// the screen's own filters, and a filter change only goes back to page 1.
//
// `pollMs` reads the list again every so many milliseconds while the screen
// is open, quietly (no loading state), as live screens do.
//
//   const list = usePagedList(fetchStudents, { filters: { level_id: '' }, delayed: ['room_name'] });
//   <BaseDataTable v-bind="list.table" :columns="columns" selectable />

import { computed, reactive, ref, watch, onScopeDispose } from 'vue';

export const FILTER_DELAY_MS = 350;

export function usePagedList(fetch, options = {}) {
  const { perPage: firstPerPage = 20, filters: firstFilters = {}, delayed = [], local = false, view = null, onLoaded = null, pollMs = 0 } = options;

  const rows = ref([]);
  const total = ref(0);
  const loading = ref(false);
  const error = ref('');
  const page = ref(1);
  const perPage = ref(firstPerPage);
  const search = ref('');
  const selected = ref([]);
  const filters = reactive({ ...firstFilters });

  let controller = null;
  let quiet = false; // a page change made by the list itself, not by the user
  let timer = null;
  let generation = 0;
  let queued = false;

  function query() {
    if (local) return {};
    const q = { page: page.value, per_page: perPage.value, search: search.value.trim() };
    for (const [k, v] of Object.entries(filters)) q[k] = typeof v === 'string' ? v.trim() : v;
    return q;
  }

  /**
   * Loads the rows again; resolves when this load (or a newer one) is over.
   * A quiet load (a refresh nobody asked for) shows no loading state.
   */
  async function load({ quiet: silent = false } = {}) {
    queued = false;
    controller?.abort();
    const mine = new AbortController();
    controller = mine;
    const turn = ++generation;
    if (!silent) {
      loading.value = true;
      error.value = '';
    }
    try {
      const res = await fetch(query(), { signal: mine.signal });
      if (turn !== generation) return;
      error.value = '';
      if (local) {
        rows.value = Array.isArray(res) ? res : [];
        total.value = rows.value.length;
        pruneSelection(rows.value);
      } else {
        rows.value = Array.isArray(res?.rows) ? res.rows : [];
        total.value = Number(res?.total) || 0;
        if (res?.page && res.page !== page.value) {
          quiet = true;
          page.value = res.page;
        }
      }
      onLoaded?.(rows.value);
    } catch (e) {
      if (turn !== generation || e?.name === 'AbortError') return;
      error.value = e?.message || 'Data gagal dimuat.';
    } finally {
      if (turn === generation) loading.value = false;
    }
  }

  // Changes made together (a search and its page, several filters) load once.
  function queue() {
    if (local || queued) return;
    queued = true;
    Promise.resolve().then(() => {
      if (queued) load();
    });
  }

  /** Back to page 1 and load (a new filter or a new record). */
  function restart() {
    if (page.value !== 1) page.value = 1;
    else queue();
  }

  /** Drops selections of rows that are gone (deleted here or elsewhere). */
  function pruneSelection(present = rows.value) {
    const ids = new Set(present.map((r) => r.id));
    const kept = selected.value.filter((id) => ids.has(id));
    if (kept.length !== selected.value.length) selected.value = kept;
  }

  watch([page, perPage, search], () => {
    if (quiet) {
      quiet = false;
      return;
    }
    queue();
  });

  const keys = Object.keys(firstFilters);
  const instant = keys.filter((k) => !delayed.includes(k));
  const typed = keys.filter((k) => delayed.includes(k));
  if (instant.length) watch(() => instant.map((k) => filters[k]), restart);
  if (typed.length) {
    watch(
      () => typed.map((k) => filters[k]),
      () => {
        clearTimeout(timer);
        timer = setTimeout(restart, FILTER_DELAY_MS);
      },
    );
  }

  /** Empties every filter (to its first value). */
  function clearFilters() {
    Object.assign(filters, firstFilters);
  }
  const filtersOn = computed(() => keys.some((k) => String(filters[k] ?? '') !== String(firstFilters[k] ?? '')));

  const poller = pollMs > 0 ? setInterval(() => load({ quiet: true }), pollMs) : null;

  onScopeDispose(() => {
    clearTimeout(timer);
    clearInterval(poller);
    controller?.abort();
    generation++;
  });

  const shown = computed(() => (view ? view(rows.value, filters) : rows.value));

  // Everything BaseDataTable needs, for v-bind (the v-model pairs included).
  const table = computed(() => ({
    rows: shown.value,
    total: local ? null : total.value,
    loading: loading.value,
    page: page.value,
    perPage: perPage.value,
    search: search.value,
    selected: selected.value,
    'onUpdate:page': (v) => (page.value = v),
    'onUpdate:perPage': (v) => (perPage.value = v),
    'onUpdate:search': (v) => (search.value = v),
    'onUpdate:selected': (v) => (selected.value = v),
  }));

  return { rows, shown, total, loading, error, page, perPage, search, selected, filters, filtersOn, load, restart, clearFilters, pruneSelection, table };
}
