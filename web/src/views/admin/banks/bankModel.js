// The standard-bank form: its fields, the composition of question types
// (sent as the `question_config` JSON text) and the bodies of create and update.

import { QUESTION_TYPES } from '../../../lib/questionTypes.js';

export const SCORING_MODES = Object.freeze([
  { value: 'strict', label: 'Ketat (semua harus benar)' },
  { value: 'partial', label: 'Parsial (nilai sebagian)' },
]);

export const BANK_STATS = Object.freeze([
  { key: 'totalBanks', label: 'Total Bank', icon: 'database' },
  { key: 'totalQuestions', label: 'Total Soal', icon: 'file' },
  { key: 'activeBanks', label: 'Bank Aktif', icon: 'check-circle' },
  { key: 'inactiveBanks', label: 'Bank Nonaktif', icon: 'x-circle' },
  { key: 'totalRegularBanks', label: 'Bank Standar', icon: 'book' },
  { key: 'totalMixBanks', label: 'Bank Campuran', icon: 'layers' },
  { key: 'contributingTeachers', label: 'Guru Kontributor', icon: 'users' },
]);

/** The composition rows of all nine types, filled from a stored `question_config` text. */
export function parseComposition(text) {
  let stored = {};
  if (text && typeof text === 'object') stored = text;
  else if (typeof text === 'string' && text.trim()) {
    try {
      const v = JSON.parse(text);
      if (v && typeof v === 'object' && !Array.isArray(v)) stored = v;
    } catch {
      stored = {};
    }
  }
  return QUESTION_TYPES.map((t) => {
    const s = stored[t.id] && typeof stored[t.id] === 'object' ? stored[t.id] : {};
    return {
      type: t.id,
      label: typeof s.label === 'string' && s.label.trim() ? s.label : t.label,
      count: wholeOrZero(s.count),
      percent: wholeOrZero(s.percent),
      color: /^#[0-9a-f]{6}$/i.test(s.color || '') ? s.color : t.color,
    };
  });
}

function wholeOrZero(v) {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? Math.round(n) : 0;
}

/** The `question_config` text of the rows: all nine types with label, count, percent and colour. */
export function serializeComposition(rows) {
  const out = {};
  for (const r of rows) {
    out[r.type] = { label: String(r.label || '').trim() || r.type, count: wholeOrZero(r.count), percent: wholeOrZero(r.percent), color: r.color };
  }
  return JSON.stringify(out);
}

/**
 * Whether the composition may be saved: the percents of the types that have
 * a count must add up to 100 (a composition without any count is allowed).
 * → { questions, percent, used, ok, message }
 */
export function checkComposition(rows) {
  const used = rows.filter((r) => wholeOrZero(r.count) > 0);
  const questions = used.reduce((s, r) => s + wholeOrZero(r.count), 0);
  const percent = used.reduce((s, r) => s + wholeOrZero(r.percent), 0);
  let message = '';
  if (used.length && percent !== 100) message = `Jumlah persentase jenis soal yang dipakai harus 100% (sekarang ${percent}%).`;
  return { questions, percent, used: used.length, ok: !message, message };
}

/** Shares of the types with a count in proportion to their counts, in whole per cent adding up to 100. */
export function percentsFromCounts(rows) {
  const used = rows.filter((r) => wholeOrZero(r.count) > 0);
  const total = used.reduce((s, r) => s + wholeOrZero(r.count), 0);
  if (!total) return rows.map((r) => ({ ...r, percent: 0 }));
  // Largest remainder, so the parts add up to exactly 100.
  const exact = used.map((r) => ({ type: r.type, value: (wholeOrZero(r.count) * 100) / total }));
  const shares = Object.fromEntries(exact.map((e) => [e.type, Math.floor(e.value)]));
  let left = 100 - Object.values(shares).reduce((s, v) => s + v, 0);
  for (const e of [...exact].sort((a, b) => b.value - Math.floor(b.value) - (a.value - Math.floor(a.value)))) {
    if (left <= 0) break;
    shares[e.type]++;
    left--;
  }
  return rows.map((r) => ({ ...r, percent: shares[r.type] ?? 0 }));
}

export function emptyBankForm() {
  return {
    code: '',
    title: '',
    subject_id: '',
    passing_grade: 75,
    total_score: 100,
    complex_scoring_mode: 'strict',
    is_active: true,
    collaborators: [],
    composition: parseComposition(''),
  };
}

/** The form filled from a bank of the list (with its `accesses`). */
export function formFromBank(bank) {
  const owner = Number(bank.owner_id) || 0;
  const collaborators = [...new Set((bank.accesses || []).map((a) => Number(a.user_id)).filter((id) => id && id !== owner))];
  return {
    code: bank.code ?? '',
    title: bank.title ?? '',
    subject_id: bank.subject_id ?? '',
    passing_grade: Number(bank.passing_grade ?? 75),
    total_score: Number(bank.total_score ?? 100),
    complex_scoring_mode: bank.complex_scoring_mode || 'strict',
    is_active: bank.is_active !== false,
    collaborators,
    composition: parseComposition(bank.question_config),
  };
}

/** The screen's own checks of the form. → { field: message } */
export function checkBankForm(form) {
  const e = {};
  if (!String(form.code).trim()) e.code = 'Kode bank soal wajib diisi.';
  else if (String(form.code).trim().length > 100) e.code = 'Kode paling banyak 100 karakter.';
  if (!String(form.title).trim()) e.title = 'Judul bank soal wajib diisi.';
  else if (String(form.title).trim().length > 255) e.title = 'Judul paling banyak 255 karakter.';
  if (!Number(form.subject_id)) e.subject_id = 'Mata pelajaran wajib dipilih.';
  const kkm = Number(form.passing_grade);
  const max = Number(form.total_score);
  if (!Number.isFinite(max) || max <= 0) e.total_score = 'Nilai maksimal harus lebih dari 0.';
  if (!Number.isFinite(kkm) || kkm < 0) e.passing_grade = 'KKM tidak boleh negatif.';
  else if (Number.isFinite(max) && max > 0 && kkm > max) e.passing_grade = 'KKM tidak boleh melebihi nilai maksimal.';
  const comp = checkComposition(form.composition);
  if (!comp.ok) e.composition = comp.message;
  return e;
}

/**
 * Body of a create or an update (collaborators as ids). Every field is sent as
 * the form shows it, 0 and off included; only a KKM left blank is not sent, so
 * a new bank takes the server's default (75) and an update keeps the stored one.
 */
export function bankPayload(form) {
  const kkm = String(form.passing_grade ?? '').trim();
  return {
    code: String(form.code).trim(),
    title: String(form.title).trim(),
    subject_id: Number(form.subject_id) || null,
    passing_grade: kkm === '' ? undefined : Number(kkm),
    total_score: Number(form.total_score),
    complex_scoring_mode: form.complex_scoring_mode || 'strict',
    is_active: Boolean(form.is_active),
    collaborators: [...new Set(form.collaborators.map(Number).filter(Boolean))],
    question_config: serializeComposition(form.composition),
  };
}

/** The words for the answer of a bulk delete. */
export function bulkDeleteText({ deleted, skipped, skippedCodes }) {
  const parts = [];
  if (deleted) parts.push(`${deleted} bank soal dihapus.`);
  if (skipped) parts.push(`${skipped} bank soal dilewati karena dipakai jadwal ujian: ${skippedCodes.join(', ')}.`);
  if (!parts.length) parts.push('Tidak ada bank soal yang dihapus.');
  return parts.join(' ');
}
