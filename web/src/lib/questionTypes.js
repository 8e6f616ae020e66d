// The nine question types as the server stores them, with the names and
// colours the screens show, and the three difficulty levels. Shared by the
// bank screens, the exam screens and the results.

export const QUESTION_TYPES = Object.freeze([
  { id: 'multiple_choice', label: 'Pilihan Ganda', short: 'PG', color: '#4f46e5', hint: 'Satu jawaban benar.' },
  { id: 'complex_multiple_choice', label: 'PG Kompleks', short: 'PGK', color: '#7c3aed', hint: 'Beberapa jawaban benar.' },
  { id: 'true_false', label: 'Benar / Salah', short: 'B/S', color: '#0891b2', hint: 'Pernyataan dinilai benar atau salah.' },
  { id: 'agree_disagree', label: 'Setuju / Tidak Setuju', short: 'S/TS', color: '#0d9488', hint: 'Pernyataan sikap.' },
  { id: 'short_answer', label: 'Isian Singkat', short: 'Isian', color: '#16a34a', hint: 'Jawaban pendek yang dicocokkan.' },
  { id: 'essay', label: 'Uraian', short: 'Uraian', color: '#ca8a04', hint: 'Jawaban panjang, dinilai dengan rubrik.' },
  { id: 'weighted_choice', label: 'Pilihan Berbobot', short: 'Bobot', color: '#ea580c', hint: 'Setiap pilihan punya poin.' },
  { id: 'sorting', label: 'Mengurutkan', short: 'Urut', color: '#db2777', hint: 'Susun butir dalam urutan benar.' },
  { id: 'matching', label: 'Menjodohkan', short: 'Jodoh', color: '#2563eb', hint: 'Pasangkan pernyataan kiri dan kanan.' },
]);

export const TYPE_IDS = Object.freeze(QUESTION_TYPES.map((t) => t.id));

const BY_ID = Object.fromEntries(QUESTION_TYPES.map((t) => [t.id, t]));

/** The type record of a stored type (an unknown one shows as itself). */
export function questionType(id) {
  return BY_ID[id] || { id, label: id || '-', short: id || '-', color: '#64748b', hint: '' };
}

export const DIFFICULTIES = Object.freeze([
  { id: 'mudah', label: 'Mudah' },
  { id: 'sedang', label: 'Sedang' },
  { id: 'sulit', label: 'Sulit' },
]);

export function difficultyLabel(id) {
  return DIFFICULTIES.find((d) => d.id === id)?.label || id || '-';
}

/** Option letters: A, B, … Z, AA, AB, … */
export function optionLetter(index) {
  let n = index;
  let s = '';
  do {
    s = String.fromCharCode(65 + (n % 26)) + s;
    n = Math.floor(n / 26) - 1;
  } while (n >= 0);
  return s;
}
