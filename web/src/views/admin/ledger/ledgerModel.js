// Pure helpers of the ledger screen: which schedules and classes a choice
// offers, how a score cell is marked, and sorting of the matrix rows.

/** Schedules offered under the chosen event and subject. */
export function schedulesFor(schedules, eventId, subjectId) {
  const ev = Number(eventId) || 0;
  const sub = Number(subjectId) || 0;
  return (schedules || []).filter((s) => {
    if (ev && Number(s.event_id || 0) !== ev) return false;
    if (sub && !(s.schedule_banks || []).some((l) => Number(l.bank?.subject_id || l.bank?.subject?.id || 0) === sub)) return false;
    return true;
  });
}

/** Classes offered: a chosen schedule's classes with exam sessions, else every class. */
export function groupsFor(groups, activeGroups, scheduleId) {
  const id = Number(scheduleId) || 0;
  if (!id) return groups || [];
  const active = (activeGroups || {})[String(id)];
  if (!Array.isArray(active)) return groups || [];
  const set = new Set(active.map(Number));
  return (groups || []).filter((g) => set.has(Number(g.id)));
}

/** "below" under the passing grade, "excellent" from 90, "" otherwise, null without a score. */
export function scoreMark(score, passingGrade) {
  if (score === null || score === undefined) return null;
  if (Number(score) < Number(passingGrade || 0)) return 'below';
  if (Number(score) >= 90) return 'excellent';
  return '';
}

export { formatScore } from '../../../lib/format.js';

/**
 * What a cell of the matrix holds: 'scored' (a finished exam's score),
 * 'running' (the student is taking that exam now: no score yet) or 'none'
 * (never sat it).
 */
export function cellState(row, scheduleId) {
  const v = row?.scores ? row.scores[String(scheduleId)] : null;
  if (v !== null && v !== undefined) return 'scored';
  return (row?.running || []).map(String).includes(String(scheduleId)) ? 'running' : 'none';
}

/** Whether the row has any score: only then does it have a total, an average and a rank. */
export function hasScore(row) {
  return row?.rank !== null && row?.rank !== undefined;
}

/** Sort key of a row for a column key: 'name', 'nis', 'group_name', 'total', 'average', 'rank' or a schedule id. */
function keyOf(row, key) {
  if ((key === 'total' || key === 'average' || key === 'rank') && !hasScore(row)) return null;
  if (key in row && key !== 'scores') return row[key];
  const v = row.scores ? row.scores[key] : undefined;
  return v === undefined ? null : v;
}

/** Rows filtered by name and sorted by a column; missing scores always last. */
export function viewRows(rows, { search = '', sortKey = 'name', sortDir = 'asc' } = {}) {
  const q = search.trim().toLowerCase();
  const out = (rows || []).filter(
    (r) =>
      !q ||
      String(r.name || '')
        .toLowerCase()
        .includes(q),
  );
  const dir = sortDir === 'desc' ? -1 : 1;
  return out.sort((a, b) => {
    const x = keyOf(a, sortKey);
    const y = keyOf(b, sortKey);
    if (x === null && y === null) return 0;
    if (x === null) return 1;
    if (y === null) return -1;
    if (typeof x === 'number' && typeof y === 'number') return (x - y) * dir;
    return String(x).localeCompare(String(y)) * dir;
  });
}
