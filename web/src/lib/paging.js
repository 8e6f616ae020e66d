// Page numbers shown under a table: first, last, and a window around the
// current page, with gaps ('…') where pages are left out.

export function pageCount(total, perPage) {
  if (!total || total < 0 || !perPage || perPage < 1) return 1;
  return Math.max(1, Math.ceil(total / perPage));
}

export function pageWindow(current, last, radius = 1) {
  const pages = [];
  const lo = Math.max(2, current - radius);
  const hi = Math.min(last - 1, current + radius);
  pages.push(1);
  if (lo > 2) pages.push('…');
  for (let p = lo; p <= hi; p++) pages.push(p);
  if (hi < last - 1) pages.push('…');
  if (last > 1) pages.push(last);
  return pages;
}

/** Case-insensitive match of a search text against the given fields of a row. */
export function rowMatches(row, keys, search) {
  const q = String(search || '')
    .trim()
    .toLowerCase();
  if (!q) return true;
  return keys.some((k) => {
    const v = row?.[k];
    return v !== null && v !== undefined && String(v).toLowerCase().includes(q);
  });
}
