// Display rules of the student dashboard cards and grades.

import { KEYS, getItem, setItem } from './storage.js';

export const GRADE_VIEWS = Object.freeze(['matrix', 'list']);

export function gradeViewMode() {
  const v = getItem(KEYS.gradeViewMode);
  return GRADE_VIEWS.includes(v) ? v : 'matrix';
}

export function setGradeViewMode(mode) {
  setItem(KEYS.gradeViewMode, GRADE_VIEWS.includes(mode) ? mode : 'matrix');
}

/** "08.00 – 10.00" on one day, else both dates with their times. */
export function formatWindow(start, end, locale = 'id-ID') {
  const a = new Date(start);
  const b = new Date(end);
  if (Number.isNaN(a.getTime()) || Number.isNaN(b.getTime())) return '-';
  const day = { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' };
  const time = { hour: '2-digit', minute: '2-digit' };
  if (a.toDateString() === b.toDateString()) {
    return `${a.toLocaleDateString(locale, day)}, ${a.toLocaleTimeString(locale, time)} – ${b.toLocaleTimeString(locale, time)}`;
  }
  return `${a.toLocaleString(locale, { ...day, ...time })} – ${b.toLocaleString(locale, { ...day, ...time })}`;
}

/** A score as the school writes it: up to two decimals, decimal comma. */
export function formatScore(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return '-';
  return n.toLocaleString('id-ID', { maximumFractionDigits: 2 });
}

/** Grades of one subject (id), or all when subjectId is empty. */
export function filterGrades(grades, subjectId) {
  const list = Array.isArray(grades) ? grades : [];
  if (!subjectId) return list;
  return list.filter((g) => String(g.subject_id ?? '') === String(subjectId));
}

/** Whether the card's exam can be opened from the dashboard now. */
export function canStart(card) {
  return card?.status === 'ongoing';
}
