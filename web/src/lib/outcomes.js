// How each question of an exam came out, as the server judges it (by the
// points scoring gives it): the one rule the result page, the explanation,
// the answer sheet and the results workbook count by.

export const OUTCOMES = Object.freeze(['correct', 'partial', 'wrong', 'unanswered']);

export const OUTCOME_LABELS = Object.freeze({
  correct: 'Benar',
  partial: 'Sebagian benar',
  wrong: 'Salah',
  unanswered: 'Tidak dijawab',
});

/** The outcome of one question ("unanswered" when the server gave none). */
export function outcomeOf(item) {
  return OUTCOMES.includes(item?.outcome) ? item.outcome : 'unanswered';
}

/** Counts per outcome of a list of questions; they add up to its length. */
export function countOutcomes(items) {
  const counts = { correct: 0, partial: 0, wrong: 0, unanswered: 0 };
  for (const it of items || []) counts[outcomeOf(it)]++;
  return counts;
}

/**
 * The counts as rows to show ({ key, label, count }), in the fixed order;
 * `counts` holds the four numbers (missing ones read as 0).
 */
export function outcomeRows(counts) {
  return OUTCOMES.map((key) => ({ key, label: OUTCOME_LABELS[key], count: Number(counts?.[key]) || 0 }));
}
