// The mixed-bank form: its blank state, the state read back from a stored
// mixed bank, the request body, and the availability refusals grouped by
// parent bank.
import { TYPE_IDS } from '../../../lib/questionTypes.js';

const count = (v) => Math.max(0, Math.floor(Number(v) || 0));

export function emptyMixForm() {
  return { code: '', title: '', subject_id: '', passing_grade: 0, complex_scoring_mode: 'partial', is_active: true, parents: [] };
}

/** One parent row: "random" with a count, or "per_type" with a count per type. */
export function parentRow(bankId, stored = {}) {
  const types = Object.fromEntries(TYPE_IDS.map((t) => [t, count(stored.type_compositions?.[t])]));
  return {
    bank_id: Number(bankId),
    mode: stored.mode === 'per_type' ? 'per_type' : 'random',
    total_random: count(stored.total_random),
    types,
  };
}

function parseConfig(raw) {
  if (!raw) return {};
  if (typeof raw === 'object') return raw;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === 'object' ? v : {};
  } catch {
    return {};
  }
}

/** The form of a stored mixed bank (its question_config holds the parents). */
export function mixFormFromBank(bank) {
  const cfg = parseConfig(bank?.question_config);
  const comps = cfg.bank_compositions && typeof cfg.bank_compositions === 'object' ? cfg.bank_compositions : {};
  const ids = Array.isArray(cfg.parent_bank_ids) ? cfg.parent_bank_ids.map(Number) : Object.keys(comps).map(Number);
  return {
    code: bank?.code || '',
    title: bank?.title || '',
    subject_id: bank?.subject_id ? Number(bank.subject_id) : '',
    passing_grade: Number(bank?.passing_grade) || 0,
    complex_scoring_mode: bank?.complex_scoring_mode || 'partial',
    is_active: bank?.is_active !== false,
    parents: ids.filter((id) => id > 0).map((id) => parentRow(id, comps[String(id)] || {})),
  };
}

/** The planned number of questions a student gets. */
export function plannedTotal(form) {
  return form.parents.reduce((sum, p) => sum + (p.mode === 'random' ? count(p.total_random) : Object.values(p.types).reduce((a, n) => a + count(n), 0)), 0);
}

/** Errors the browser can see before sending (field → text). */
export function checkMixForm(form) {
  const errors = {};
  if (!String(form.code).trim()) errors.code = 'Kode wajib diisi.';
  if (!String(form.title).trim()) errors.title = 'Judul wajib diisi.';
  if (!form.parents.length) errors.parents = 'Pilih minimal satu bank soal induk.';
  else if (plannedTotal(form) <= 0) errors.parents = 'Tentukan jumlah soal yang diambil dari bank induk.';
  return errors;
}

export function mixPayload(form) {
  const compositions = {};
  for (const p of form.parents) {
    const c = { mode: p.mode };
    if (p.mode === 'random') c.total_random = count(p.total_random);
    else
      c.type_compositions = Object.fromEntries(
        Object.entries(p.types)
          .filter(([, n]) => count(n) > 0)
          .map(([t, n]) => [t, count(n)]),
      );
    compositions[String(p.bank_id)] = c;
  }
  const body = {
    code: String(form.code).trim(),
    title: String(form.title).trim(),
    passing_grade: Number(form.passing_grade) || 0,
    complex_scoring_mode: form.complex_scoring_mode,
    is_active: Boolean(form.is_active),
    parent_bank_ids: form.parents.map((p) => p.bank_id),
    bank_compositions: compositions,
  };
  if (form.subject_id) body.subject_id = Number(form.subject_id);
  return body;
}

/**
 * The 422 answer's sentences grouped by parent: its keys read
 * "<bank title> (Acak)" or "<bank title> (<type>)".
 * → [{ bank, sentences: [..] }] in the order they came.
 */
export function groupMixRefusals(errors) {
  const groups = new Map();
  for (const [key, sentence] of Object.entries(errors || {})) {
    const m = /^(.*) \(([^()]*)\)$/.exec(key);
    const bank = m ? m[1] : key;
    if (!groups.has(bank)) groups.set(bank, []);
    groups.get(bank).push(String(sentence));
  }
  return [...groups].map(([bank, sentences]) => ({ bank, sentences }));
}

/** Counts per type of a bank's questions. */
export function countByType(questions) {
  const m = Object.fromEntries(TYPE_IDS.map((t) => [t, 0]));
  for (const q of questions || []) if (q?.type in m) m[q.type] += 1;
  return m;
}
