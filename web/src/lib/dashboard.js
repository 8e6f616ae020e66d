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

export { formatScore } from './format.js';

/** Grades of one subject (id), or all when subjectId is empty. */
export function filterGrades(grades, subjectId) {
  const list = Array.isArray(grades) ? grades : [];
  if (!subjectId) return list;
  return list.filter((g) => String(g.subject_id ?? '') === String(subjectId));
}

/**
 * The label of the card's button: "Lanjutkan Ujian" while the student has a
 * running session of it, "Buka Ujian" for another attempt, "Mulai Ujian" else.
 */
export function startLabel(card) {
  if (card?.running_session_id) return 'Lanjutkan Ujian';
  return card?.is_completed ? 'Buka Ujian' : 'Mulai Ujian';
}

/** Whether the card's exam can be opened from the dashboard now. */
export function canStart(card) {
  return card?.status === 'ongoing';
}
