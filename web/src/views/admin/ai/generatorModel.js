// The AI question generator's logic: the form (and what the assistant's links
// prefill), the request body, the reading of the model's JSON into editable
// question forms of the bank editor, and the local log of runs.

import { TYPE_IDS } from '../../../lib/questionTypes.js';
import { KEYS, getJSON, setJSON } from '../../../lib/storage.js';
import { TRUE_FALSE_LABELS, AGREE_LABELS, checkQuestion, emptyQuestionForm, isBlankHtml, newRow, questionPayload } from '../banks/questionModel.js';

export const PATTERNS = Object.freeze([
  { id: 3, label: 'Berdasarkan materi' },
  { id: 1, label: 'Studi kasus dengan stimulus' },
  { id: 2, label: 'Analisis materi (HOTS)' },
  { id: 99, label: 'Instruksi sendiri' },
]);

export const OPTION_COUNTS = Object.freeze([3, 4, 5]);
export const MAX_QUESTIONS = 50;

export function defaultGeneratorForm() {
  return {
    prompt_id: 3,
    custom_prompt: '',
    topic: '',
    bank_id: '',
    difficulty: 'sedang',
    mode: 'single',
    question_type: 'multiple_choice',
    question_count: 5,
    composition: Object.fromEntries(TYPE_IDS.map((t) => [t, 0])),
    option_count: 4,
    include_passage: false,
    include_explanation: true,
  };
}

function intIn(v, lo, hi) {
  const n = Number.parseInt(String(v ?? ''), 10);
  return Number.isFinite(n) && n >= lo && n <= hi ? n : null;
}

// A flag of a link: true/1 and false/0; anything else leaves the default.
function flagOf(v) {
  const s = String(v ?? '').toLowerCase();
  if (s === 'true' || s === '1') return true;
  if (s === 'false' || s === '0') return false;
  return null;
}

// A count of a link: a whole number from `lo` up. One above MAX_QUESTIONS is
// kept, so the form's own check says why it cannot be sent.
const countOf = (v, lo) => intIn(v, lo, Number.MAX_SAFE_INTEGER);

// The composition of a link: a JSON object of type key to count (the
// assistant's card writes {"essay":2,"multiple_choice":10}); unknown types and
// counts that are no whole number are left out.
function compositionOf(v) {
  let parsed;
  try {
    parsed = JSON.parse(String(v ?? ''));
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const out = {};
  for (const [type, n] of Object.entries(parsed)) {
    const count = countOf(n, 0);
    if (TYPE_IDS.includes(type) && count !== null) out[type] = count;
  }
  return Object.keys(out).length ? out : null;
}

// The query keys a link to the generator may carry.
const GENERATOR_KEYS = Object.freeze([
  'topic',
  'materi',
  'bank_id',
  'question_type',
  'type',
  'question_count',
  'count',
  'difficulty',
  'option_count',
  'compositions',
  'composition',
  'mode',
  'include_passage',
  'include_explanation',
]);

/** Whether a query carries a request for the generator (not only e.g. the tab). */
export function hasGeneratorRequest(query = {}) {
  return GENERATOR_KEYS.some((k) => query[k] !== undefined);
}

/**
 * The form prefilled from the query of a link: the assistant's card opens
 * the generator with bank_id, topic, compositions, mode=mixed and the flags
 * include_passage, include_explanation and option_count. The card writes a
 * flag only when it is true, so in its links (mode=mixed or compositions) a
 * missing flag is false.
 */
export function formFromQuery(query = {}) {
  const f = defaultGeneratorForm();
  const q = (k) => (Array.isArray(query[k]) ? query[k][0] : query[k]);
  const topic = q('topic') ?? q('materi');
  if (topic) f.topic = String(topic);
  const bank = intIn(q('bank_id'), 1, Number.MAX_SAFE_INTEGER);
  if (bank) f.bank_id = bank;
  const type = String(q('question_type') ?? q('type') ?? '');
  if (type === 'mixed') f.mode = 'mixed';
  else if (TYPE_IDS.includes(type)) f.question_type = type;
  const count = countOf(q('question_count') ?? q('count'), 1);
  if (count) f.question_count = count;
  const difficulty = String(q('difficulty') ?? '');
  if (['mudah', 'sedang', 'sulit'].includes(difficulty)) f.difficulty = difficulty;
  const options = intIn(q('option_count'), 3, 5);
  if (options) f.option_count = options;
  const composition = compositionOf(q('compositions') ?? q('composition'));
  if (composition) {
    Object.assign(f.composition, composition);
    f.mode = 'mixed';
  }
  const cardLink = String(q('mode') ?? '') === 'mixed' || q('compositions') !== undefined;
  if (String(q('mode') ?? '') === 'mixed') f.mode = 'mixed';
  for (const key of ['include_passage', 'include_explanation']) {
    const flag = flagOf(q(key));
    if (flag !== null) f[key] = flag;
    else if (cardLink && q(key) === undefined) f[key] = false;
  }
  return f;
}

/** The screen's own checks → { field: message }. */
export function checkGeneratorForm(f) {
  const e = {};
  if (!String(f.topic).trim()) e.topic = 'Tulis topik atau materi soal.';
  if (Number(f.prompt_id) === 99 && !String(f.custom_prompt).trim()) e.custom_prompt = 'Tulis instruksi untuk model.';
  if (f.mode === 'mixed') {
    const total = Object.values(f.composition).reduce((s, n) => s + (Number(n) || 0), 0);
    if (total < 1) e.composition = 'Isi jumlah soal sedikitnya satu tipe.';
    else if (total > MAX_QUESTIONS) e.composition = `Paling banyak ${MAX_QUESTIONS} soal sekali buat.`;
  } else if (!intIn(f.question_count, 1, MAX_QUESTIONS)) {
    e.question_count = `Jumlah soal antara 1 dan ${MAX_QUESTIONS}.`;
  }
  return e;
}

/** The body of POST /api/admin/ai/generate. */
export function generationBody(f) {
  const body = {
    prompt_id: Number(f.prompt_id) || 0,
    topic: String(f.topic).trim(),
    bank_id: Number(f.bank_id) || 0,
    difficulty: f.difficulty,
    option_count: Number(f.option_count) || 4,
    include_passage: Boolean(f.include_passage),
    include_explanation: Boolean(f.include_explanation),
    custom_prompt: Number(f.prompt_id) === 99 ? String(f.custom_prompt) : '',
  };
  if (f.mode === 'mixed') {
    body.question_type = 'mixed';
    body.composition = Object.fromEntries(
      Object.entries(f.composition)
        .filter(([, n]) => Number(n) > 0)
        .map(([t, n]) => [t, Number(n)]),
    );
    body.question_count = Object.values(body.composition).reduce((s, n) => s + n, 0);
  } else {
    body.question_type = f.question_type;
    body.question_count = Number(f.question_count);
  }
  return body;
}

/** The first JSON value in a model's text (fences and prose around it tolerated). */
export function extractJson(text) {
  let s = String(text ?? '').trim();
  const fence = s.match(/```(?:json)?\s*([\s\S]*?)(?:```|$)/i);
  if (fence) s = fence[1].trim();
  const starts = [s.indexOf('['), s.indexOf('{')].filter((i) => i >= 0);
  if (!starts.length) throw new Error('Jawaban model tidak berisi JSON.');
  const start = Math.min(...starts);
  const close = s[start] === '[' ? ']' : '}';
  const end = s.lastIndexOf(close);
  if (end <= start) throw new Error('Jawaban model terpotong: JSON belum lengkap.');
  try {
    return JSON.parse(s.slice(start, end + 1));
  } catch {
    throw new Error('Jawaban model bukan JSON yang valid. Coba buat ulang.');
  }
}

const LETTER = /^\s*[A-Ja-j][.)]\s+/;
const textOf = (v) => (v && typeof v === 'object' ? String(v.text ?? v.option_text ?? '') : String(v ?? '')).replace(LETTER, '');
const arr = (v) => (Array.isArray(v) ? v : []);

/**
 * One item of a model's answer (the generator's shape, or a variant's) as a
 * form of the question editor.
 */
export function itemToForm(item = {}) {
  const type = TYPE_IDS.includes(item.type) ? item.type : 'multiple_choice';
  const f = emptyQuestionForm(type);
  f.content = String(item.content ?? '');
  f.explanation = String(item.explanation ?? '');
  const w = Number(item.weight);
  f.weight = Number.isFinite(w) && w > 0 ? w : 1;
  if (['mudah', 'sedang', 'sulit'].includes(item.difficulty_level)) f.difficulty_level = item.difficulty_level;
  const rows = [];
  const variantRows = arr(item.options).filter((o) => o && typeof o === 'object' && 'option_text' in o);
  if (variantRows.length) {
    for (const o of variantRows) {
      const pair = String(o.pair_text ?? o.pair ?? '');
      rows.push(
        newRow({
          text: String(o.option_text ?? ''),
          pair,
          is_correct: Boolean(o.is_correct),
          score: Number(o.score) || 0,
          distractor: type === 'matching' && !String(o.option_text ?? '').trim(),
        }),
      );
    }
  } else if (type === 'multiple_choice' || type === 'complex_multiple_choice') {
    const correct = new Set(type === 'multiple_choice' ? [Number(item.correct_option_index)] : arr(item.correct_options).map(Number));
    arr(item.options).forEach((o, i) => rows.push(newRow({ text: textOf(o), is_correct: correct.has(i) || Boolean(o?.is_correct) })));
  } else if (type === 'true_false' || type === 'agree_disagree') {
    const labels = type === 'true_false' ? TRUE_FALSE_LABELS : AGREE_LABELS;
    for (const s of arr(item.statements)) {
      const yes = s?.is_correct === true || s?.pair === labels[0];
      rows.push(newRow({ text: textOf(s), pair: yes ? labels[0] : labels[1], is_correct: yes }));
    }
  } else if (type === 'matching') {
    for (const p of arr(item.matching_pairs)) rows.push(newRow({ text: String(p?.left ?? ''), pair: String(p?.right ?? ''), is_correct: true }));
    for (const d of arr(item.matching_distractors)) rows.push(newRow({ text: '', pair: textOf(d), distractor: true }));
  } else if (type === 'sorting') {
    for (const s of arr(item.sorting_items)) rows.push(newRow({ text: textOf(s), is_correct: true }));
  } else if (type === 'weighted_choice') {
    for (const o of arr(item.weighted_options)) rows.push(newRow({ text: textOf(o), score: Number(o?.score) || 0 }));
  }
  if (rows.length) f.options = rows;
  if (type === 'short_answer') {
    const answers = String(item.short_answer_key ?? '')
      .split(',')
      .map((a) => a.trim())
      .filter(Boolean);
    f.answers = answers.length ? answers : [''];
  }
  return f;
}

/**
 * Why a question read from a model cannot be offered for saving: it has no
 * question text, or its type's answer is missing (no options or no key for a
 * choice, no pairs, no accepted answer) — the editor's own checks of the
 * question and its answer. '' when it can be offered.
 */
export function generatedProblem(form) {
  const e = checkQuestion(form);
  return [e.content, e.options].filter(Boolean).join(' ');
}

const SHOWN_REFUSALS = 3;

/** One sentence for the refused questions ({ number, reason }). */
export function refusalText(refused) {
  const shown = refused.slice(0, SHOWN_REFUSALS).map((r) => `soal ${r.number}: ${r.reason.replace(/\.$/, '')}`);
  const more = refused.length > SHOWN_REFUSALS ? `; dan ${refused.length - SHOWN_REFUSALS} soal lainnya` : '';
  return `${shown.join('; ')}${more}`;
}

/**
 * The questions of a model's answer that can be offered for saving →
 * { forms, refused: [{ number, reason }] }. A question that is empty or not
 * whole (an item of another shape reads as one) is refused, never offered;
 * numbers count the items as the model gave them, from 1.
 */
export function offeredQuestions(items) {
  const forms = [];
  const refused = [];
  arr(items).forEach((item, i) => {
    const form = item && typeof item === 'object' && !Array.isArray(item) ? itemToForm(item) : null;
    const reason = form ? generatedProblem(form) : 'Bukan soal.';
    if (reason) refused.push({ number: i + 1, reason });
    else forms.push(form);
  });
  return { forms, refused };
}

/**
 * Whether the variants on screen can be saved: there is at least one, and
 * none has lost its question text (an empty variant is never saved).
 */
export function variantsSavable(forms) {
  return arr(forms).length > 0 && arr(forms).every((f) => !isBlankHtml(f?.content));
}

/**
 * The model's whole answer → { passage: { title, content } | null, forms,
 * refused: [{ number, reason }] } (offeredQuestions). Throws an Error with a
 * sentence for the screen when nothing can be offered.
 */
export function parseGenerated(text) {
  const v = extractJson(text);
  let items = v;
  let passage = null;
  if (v && !Array.isArray(v) && typeof v === 'object') {
    items = Array.isArray(v.questions) ? v.questions : [v];
    if (v.passage_content) passage = { title: String(v.passage_title || 'Bacaan'), content: String(v.passage_content) };
  }
  const { forms, refused } = offeredQuestions(items);
  if (!forms.length) {
    if (refused.length) throw new Error(`Jawaban model tidak berisi soal yang dapat dipakai (${refusalText(refused)}). Coba buat ulang.`);
    throw new Error('Model tidak menghasilkan soal. Coba buat ulang.');
  }
  return { passage, forms, refused };
}

const LOG_LIMIT = 50;

/** The last runs of this browser, newest first. */
export function readRunLogs() {
  const logs = getJSON(KEYS.aiGenerateLogs, []);
  return Array.isArray(logs) ? logs : [];
}

/** Remembers a run: { at, topic, model, count, ok, error }. */
export function pushRunLog(entry) {
  setJSON(KEYS.aiGenerateLogs, [{ at: new Date().toISOString(), ...entry }, ...readRunLogs()].slice(0, LOG_LIMIT));
}

/** An editor form back as an AI item record (what the remedial exam stores). */
export function formToItem(form) {
  const p = questionPayload(form);
  return {
    content: p.content,
    type: p.type,
    weight: p.weight,
    explanation: p.explanation,
    difficulty_level: p.difficulty_level,
    options: p.options.map((o) => ({ option_text: o.text, is_correct: o.is_correct, score: o.score, pair_text: o.pair })),
    short_answer_key: p.short_answer_key,
  };
}
