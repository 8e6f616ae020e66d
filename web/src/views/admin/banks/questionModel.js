// The question editor's form, one shape for all nine types, and what it
// sends. Every answer row is kept in `options` whatever the type, so a type
// change keeps what was typed; the widget of each type reads the fields it
// needs. Rows loaded from the server keep their `id` and are sent with it,
// in the loaded order, so their ids stay the same across an edit.

import { optionLetter, questionType } from '../../../lib/questionTypes.js';

export const TRUE_FALSE_LABELS = Object.freeze(['Benar', 'Salah']);
export const AGREE_LABELS = Object.freeze(['Setuju', 'Tidak Setuju']);

/** Types whose answers are option rows, and how many rows a new question starts with. */
const START_ROWS = { multiple_choice: 4, complex_multiple_choice: 4, weighted_choice: 4, true_false: 2, agree_disagree: 2, sorting: 3, matching: 3 };

export const CHOICE_TYPES = Object.freeze(['multiple_choice', 'complex_multiple_choice', 'weighted_choice']);

let serial = 0;
/** A fresh answer row (`key` only identifies it on the screen). */
export function newRow(fields = {}) {
  serial += 1;
  return { key: `r${serial}`, id: null, text: '', image: '', pair: '', is_correct: false, score: 0, distractor: false, ...fields };
}

export function labelsOf(type) {
  if (type === 'true_false') return TRUE_FALSE_LABELS;
  if (type === 'agree_disagree') return AGREE_LABELS;
  return null;
}

export function emptyQuestionForm(type = 'multiple_choice') {
  const form = {
    type,
    content: '',
    explanation: '',
    weight: 1,
    difficulty_level: 'sedang',
    chapter: '',
    material: '',
    passage_id: '',
    audio_path: '',
    video_url: '',
    options: [],
    answers: [''],
  };
  fillRows(form);
  return form;
}

// Gives a type that answers with rows its starting rows, and statement rows their labels.
function fillRows(form) {
  const want = START_ROWS[form.type] || 0;
  while (form.options.filter((o) => !o.distractor).length < want) form.options.push(newRow());
  const labels = labelsOf(form.type);
  if (labels) {
    for (const o of form.options) if (!labels.includes(o.pair)) o.pair = o.is_correct ? labels[0] : labels[1];
  }
}

/**
 * Changes the type of the form in place. Texts stay; what the new type reads
 * differently is brought into its shape: statement labels, a single correct
 * choice, right-hand answers that were labels.
 */
export function changeType(form, type) {
  const from = form.type;
  if (from === type) return form;
  const fromLabels = labelsOf(from);
  form.type = type;
  if (type !== 'matching') for (const o of form.options) o.distractor = false;
  if (fromLabels) {
    // Statements: "Benar"/"Setuju" was the correct side.
    for (const o of form.options) {
      o.is_correct = o.pair === fromLabels[0];
      o.pair = '';
    }
  }
  if (type === 'multiple_choice') {
    let seen = false;
    for (const o of form.options) {
      if (o.is_correct && !seen) seen = true;
      else o.is_correct = false;
    }
  }
  fillRows(form);
  return form;
}

/** The form filled from a stored question (with its options). */
export function formFromQuestion(q) {
  const type = questionType(q.type).id;
  const options = [...(q.options || [])]
    .sort((a, b) => Number(a.id) - Number(b.id))
    .map((o) =>
      newRow({
        id: Number(o.id) || null,
        text: o.option_text ?? '',
        image: o.option_image ?? '',
        pair: o.pair_text ?? '',
        is_correct: Boolean(o.is_correct),
        score: Number(o.score) || 0,
        distractor: type === 'matching' && isBlankHtml(o.option_text),
      }),
    );
  const form = {
    type,
    content: q.content ?? '',
    explanation: q.explanation ?? '',
    weight: Number(q.weight) || 1,
    difficulty_level: q.difficulty_level || 'sedang',
    chapter: q.chapter ?? '',
    material: q.material ?? '',
    passage_id: q.passage_id ?? '',
    audio_path: q.audio_path ?? '',
    video_url: q.video_url ?? '',
    options,
    answers: type === 'short_answer' ? answerList(q.answer_key) : [''],
  };
  if (!form.answers.length) form.answers = [''];
  fillRows(form);
  return form;
}

/** The accepted answers of a stored `answer_key` (a JSON list, as a text or already read). */
export function answerList(key) {
  let v = key;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v || '[]');
    } catch {
      return v.trim() ? [v] : [];
    }
  }
  return Array.isArray(v) ? v.map((x) => String(x)) : [];
}

/** Whether editor HTML holds nothing a student would see. */
export function isBlankHtml(html) {
  const s = String(html ?? '');
  if (/<(img|audio|video|iframe|table|math|hr)\b/i.test(s)) return false;
  const text = s
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;|&#160;/g, ' ')
    .trim();
  return text === '';
}

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
/** An address the server takes for media: empty, an http(s) address or a path. */
export function isMediaAddress(value) {
  const v = String(value ?? '').trim();
  if (!v) return true;
  if (/^https?:\/\/\S+$/i.test(v)) return true;
  if (SCHEME.test(v) || v.startsWith('//') || /[\s"'<>]/.test(v)) return false;
  return true;
}

export const MEDIA_INVALID = 'Alamat media tidak valid';

/** Editor HTML as it is stored: an empty editor is an empty text. */
export function cleanHtml(html) {
  return isBlankHtml(html) ? '' : String(html);
}

// The rows of the form that go to the server, in their order.
function sentRows(form) {
  const t = form.type;
  if (t === 'short_answer' || t === 'essay') return [];
  if (t === 'matching') return form.options.filter((o) => !isBlankHtml(o.pair) || (!o.distractor && !isBlankHtml(o.text)));
  return form.options.filter((o) => !isBlankHtml(o.text) || String(o.image || '').trim());
}

/**
 * The screen's own checks. → { field: message }; answer rows are reported
 * under `options` (one sentence), media under their fields.
 */
export function checkQuestion(form) {
  const e = {};
  const t = form.type;
  if (isBlankHtml(form.content)) e.content = 'Pertanyaan wajib diisi.';
  const w = Number(form.weight);
  if (!Number.isFinite(w) || w <= 0 || w > 999) e.weight = 'Bobot harus lebih dari 0 dan paling besar 999.';
  if (String(form.chapter).length > 255) e.chapter = 'Paling banyak 255 karakter.';
  if (String(form.material).length > 255) e.material = 'Paling banyak 255 karakter.';
  if (!isMediaAddress(form.audio_path)) e.audio_path = MEDIA_INVALID;
  if (!isMediaAddress(form.video_url)) e.video_url = MEDIA_INVALID;

  const rows = sentRows(form);
  if (rows.some((o) => !isMediaAddress(o.image))) e.options = `${MEDIA_INVALID} pada gambar pilihan.`;
  else if (CHOICE_TYPES.includes(t) && rows.length < 2) e.options = 'Isi sedikitnya dua pilihan jawaban.';
  else if (t === 'multiple_choice' && !rows.some((o) => o.is_correct)) e.options = 'Pilih satu jawaban yang benar.';
  else if (t === 'complex_multiple_choice' && !rows.some((o) => o.is_correct)) e.options = 'Tandai sedikitnya satu jawaban yang benar.';
  else if (t === 'weighted_choice' && rows.some((o) => !Number.isFinite(Number(o.score)) || Math.abs(Number(o.score)) > 999))
    e.options = 'Poin setiap pilihan antara -999 dan 999.';
  else if ((t === 'true_false' || t === 'agree_disagree') && rows.length < 1) e.options = 'Isi sedikitnya satu pernyataan.';
  else if (t === 'sorting' && rows.length < 2) e.options = 'Isi sedikitnya dua butir untuk diurutkan.';
  else if (t === 'matching') {
    const premises = rows.filter((o) => !o.distractor && !isBlankHtml(o.text));
    if (!premises.length) e.options = 'Isi sedikitnya satu pasangan.';
    else if (premises.some((o) => isBlankHtml(o.pair))) e.options = 'Setiap pernyataan kiri perlu jawaban di kanan.';
  } else if (t === 'short_answer') {
    const answers = form.answers.map((a) => String(a).trim()).filter(Boolean);
    if (!answers.length) e.options = 'Isi sedikitnya satu jawaban yang diterima.';
    else if (answers.some((a) => a.includes(','))) e.options = 'Jawaban yang diterima tidak boleh mengandung koma; tulis sebagai jawaban terpisah.';
  }
  return e;
}

/** The `QuestionDto` body of a create or an update. */
export function questionPayload(form) {
  const t = form.type;
  const rows = sentRows(form);
  const labels = labelsOf(t);
  const options = rows.map((o) => {
    const out = {
      text: t === 'matching' && o.distractor ? '' : cleanHtml(o.text),
      image: String(o.image || '').trim(),
      pair: '',
      is_correct: false,
      score: 0,
    };
    if (o.id) out.id = o.id;
    if (labels) {
      out.pair = labels.includes(o.pair) ? o.pair : labels[1];
      out.is_correct = out.pair === labels[0];
    } else if (t === 'matching') {
      out.pair = cleanHtml(o.pair);
      out.is_correct = out.text !== '';
    } else if (t === 'weighted_choice') {
      out.score = Number(o.score) || 0;
    } else if (t === 'sorting') {
      out.is_correct = true;
    } else {
      out.is_correct = Boolean(o.is_correct);
    }
    return out;
  });
  const body = {
    type: t,
    content: cleanHtml(form.content),
    explanation: cleanHtml(form.explanation),
    weight: Number(form.weight),
    difficulty_level: form.difficulty_level || 'sedang',
    chapter: String(form.chapter ?? '').trim(),
    material: String(form.material ?? '').trim(),
    passage_id: Number(form.passage_id) || null,
    audio_path: String(form.audio_path ?? '').trim(),
    video_url: String(form.video_url ?? '').trim(),
    short_answer_key: '',
    correct_option_index: '',
    correct_options: [],
    options,
  };
  if (t === 'multiple_choice') {
    const i = options.findIndex((o) => o.is_correct);
    body.correct_option_index = i >= 0 ? String(i) : '';
  } else if (t === 'complex_multiple_choice') {
    body.correct_options = options.flatMap((o, i) => (o.is_correct ? [String(i)] : []));
  } else if (t === 'short_answer') {
    body.short_answer_key = form.answers
      .map((a) => String(a).trim())
      .filter(Boolean)
      .join(', ');
  }
  return body;
}

/**
 * The answer key of a stored question in a few words, for the bank's list:
 * { text, parts } where parts are short tokens (letters, labels, answers).
 */
export function keySummary(q) {
  const t = q.type;
  const opts = [...(q.options || [])].sort((a, b) => Number(a.id) - Number(b.id));
  if (t === 'multiple_choice' || t === 'complex_multiple_choice') {
    const parts = opts.flatMap((o, i) => (o.is_correct ? [optionLetter(i)] : []));
    return { text: parts.join(', ') || '-', parts };
  }
  if (t === 'weighted_choice') {
    const parts = opts.map((o, i) => `${optionLetter(i)}=${formatNumber(o.score)}`);
    return { text: parts.join(', ') || '-', parts };
  }
  if (t === 'true_false' || t === 'agree_disagree') {
    const short = t === 'true_false' ? { true: 'B', false: 'S' } : { true: 'S', false: 'TS' };
    const parts = opts.map((o) => short[Boolean(o.is_correct)]);
    return { text: parts.join(', ') || '-', parts };
  }
  if (t === 'sorting') return { text: opts.length ? `${opts.length} butir, urutan sesuai daftar` : '-', parts: [] };
  if (t === 'matching') {
    const pairs = opts.filter((o) => !isBlankHtml(o.option_text)).length;
    const extra = opts.length - pairs;
    return { text: `${pairs} pasangan${extra ? `, ${extra} pengecoh` : ''}`, parts: [] };
  }
  if (t === 'short_answer') {
    const parts = answerList(q.answer_key).filter((a) => a.trim());
    return { text: parts.join(' / ') || '-', parts };
  }
  if (t === 'essay') return { text: isBlankHtml(q.explanation) ? 'Tanpa rubrik' : 'Rubrik di pembahasan', parts: [] };
  return { text: '-', parts: [] };
}

export function formatNumber(v) {
  const n = Number(v) || 0;
  return n.toLocaleString('id-ID', { maximumFractionDigits: 2 });
}

/** Plain text of question HTML, for searching. */
export function plainText(html) {
  return String(html ?? '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&')
    .replace(/\s+/g, ' ')
    .trim();
}
