// What the results, item-analysis, grading and remedial screens show, as pure
// functions of the server's answers.

import { formatScore } from '../../../lib/format.js';

export { formatScore };

const IRT_MODELS = ['irt_1pl', 'irt_2pl', 'irt_3pl'];

export function isIrtSchedule(schedule) {
  return IRT_MODELS.includes(String(schedule?.scoring_system || '').toLowerCase());
}

const SCALES = {
  utbk_800: { min: 200, max: 800, label: 'Skala 200–800' },
  anbk_1000: { min: 0, max: 1000, label: 'Skala 0–1000' },
  standard_100: { min: 0, max: 100, label: 'Skala 0–100' },
};

/**
 * The scale totals are reported on: 0..100, or the schedule's IRT scale once
 * a calibration has put its totals there (until then they are classical).
 */
export function scoreScale(schedule) {
  if (!isIrtSchedule(schedule) || !parseIrtReport(schedule?.irt_report)) return { ...SCALES.standard_100, key: 'classical' };
  const key = String(schedule?.irt_scale || '').toLowerCase();
  const scale = SCALES[key] || SCALES.standard_100;
  return { ...scale, key: SCALES[key] ? key : 'standard_100' };
}

/** The reporting scale an IRT calibration of the schedule uses. */
export function irtScaleLabel(schedule) {
  return (SCALES[String(schedule?.irt_scale || '').toLowerCase()] || SCALES.standard_100).label;
}

export const STATUS_LABELS = Object.freeze({
  finished: 'Selesai',
  ongoing: 'Mengerjakan',
  not_started: 'Belum Mulai',
  blocked: 'Diblokir',
  absent: 'Tidak Hadir',
});

export function statusLabel(status) {
  return STATUS_LABELS[status] || status || '-';
}

/** "pass", "remedial", or "" for a session that is not finished. */
export function passState(row, passingGrade) {
  if (row?.status !== 'finished' || passingGrade === null || passingGrade === undefined) return '';
  return Number(row.total_score) >= Number(passingGrade || 0) ? 'pass' : 'remedial';
}

/** A weight or a bound: up to two decimals, decimal comma ("1", "2,5"). */
export function formatNumber(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return '-';
  return n.toLocaleString('id-ID', { minimumFractionDigits: 0, maximumFractionDigits: 2 });
}

/**
 * The rows with the rank the server gave each ("-" for a running session,
 * which has no total yet). The server ranks as the results workbook does:
 * equal totals never share a rank, the earlier finisher ranks first.
 */
export function rankResults(rows) {
  return (rows || []).map((r) => ({ ...r, rank: r.rank ?? '-' }));
}

/** Distinct class names of the results, sorted. */
export function classNames(rows) {
  return [...new Set((rows || []).map((r) => r.group_name).filter((g) => g && g !== '-'))].sort((a, b) => a.localeCompare(b, 'id'));
}

/** Filter by name/code search, class name and status ("" = any). */
export function filterResults(rows, { search = '', group = '', status = '' } = {}) {
  const q = search.trim().toLowerCase();
  return (rows || []).filter((r) => {
    if (group && r.group_name !== group) return false;
    if (status && r.status !== status) return false;
    if (!q) return true;
    return `${r.student_name || ''} ${r.student_code || ''}`.toLowerCase().includes(q);
  });
}

/**
 * Histogram of the finished sessions' totals over the scale in `bins` equal
 * parts; the last part holds the upper bound. Totals outside the scale fall
 * into the nearest end part.
 */
export function histogram(rows, scale, bins = 10) {
  const { min, max } = scale;
  const width = (max - min) / bins;
  const parts = Array.from({ length: bins }, (_, i) => ({
    from: min + i * width,
    to: min + (i + 1) * width,
    count: 0,
  }));
  for (const r of rows || []) {
    if (r.status !== 'finished') continue;
    const v = Number(r.total_score);
    if (!Number.isFinite(v)) continue;
    let i = Math.floor((v - min) / width);
    i = Math.max(0, Math.min(bins - 1, i));
    parts[i].count++;
  }
  return parts.map((p) => ({ ...p, label: `${formatNumber(p.from)}–${formatNumber(p.to)}` }));
}

/** Position of the passing grade on the histogram's category axis. */
export function passingPosition(passingGrade, scale, bins = 10) {
  const g = Number(passingGrade);
  if (!Number.isFinite(g)) return null;
  const frac = (g - scale.min) / (scale.max - scale.min);
  if (frac < 0 || frac > 1) return null;
  return frac * bins - 0.5;
}

export function histogramSummary(parts, passingGrade) {
  const total = parts.reduce((s, p) => s + p.count, 0);
  const busy = parts.filter((p) => p.count > 0).map((p) => `${p.label}: ${p.count}`);
  return `Sebaran nilai ${total} peserta selesai${busy.length ? `; ${busy.join(', ')}` : ''}; KKM ${formatScore(passingGrade)}.`;
}

/**
 * The screen's check of a grade before it is sent: a number from 0 up to the
 * question's maximum (when it has one). `{ score }`, or `{ error }` naming the
 * limit, so a grade above the maximum is refused rather than cut down.
 */
export function checkGrade(value, max) {
  if (value === '' || value === null || value === undefined) return { error: 'Isi nilai terlebih dahulu.' };
  const n = Number(value);
  if (!Number.isFinite(n)) return { error: 'Nilai harus berupa angka.' };
  if (n < 0) return { error: 'Nilai tidak boleh kurang dari 0.' };
  const m = Number(max);
  if (m > 0 && n > m) return { error: `Nilai melebihi nilai maksimal soal ini (${formatNumber(m)}).` };
  return { score: n };
}

export const GRADABLE_TYPES = Object.freeze(['essay', 'short_answer']);

export function isGradable(item) {
  return GRADABLE_TYPES.includes(item?.type);
}

function parseJSON(text, fallback) {
  if (typeof text !== 'string' || !text.trim()) return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

function letter(i) {
  return String.fromCharCode(65 + i);
}

/**
 * What the student answered, as lines of text for the answer sheet.
 */
export function describeAnswer(item) {
  const options = item?.options || [];
  const byId = new Map(options.map((o, i) => [String(o.id), { ...o, letter: letter(i) }]));
  const name = (id) => {
    const o = byId.get(String(id));
    return o ? `${o.letter}. ${stripTags(o.option_text)}` : `#${id}`;
  };
  const essay = typeof item?.essay_answer === 'string' ? item.essay_answer : '';
  switch (item?.type) {
    case 'essay':
    case 'short_answer':
      return essay.trim() ? [essay] : [];
    case 'complex_multiple_choice':
    case 'sorting': {
      const ids = parseJSON(essay, []);
      return Array.isArray(ids) ? ids.map((id, i) => (item.type === 'sorting' ? `${i + 1}. ${name(id).replace(/^[A-Z]\. /, '')}` : name(id))) : [];
    }
    case 'matching': {
      const pairs = parseJSON(essay, {});
      if (!pairs || typeof pairs !== 'object' || Array.isArray(pairs)) return [];
      return Object.entries(pairs).map(([id, text]) => `${stripTags(byId.get(id)?.option_text ?? `#${id}`)} → ${stripTags(String(text))}`);
    }
    case 'true_false':
    case 'agree_disagree': {
      if (essay.trim().startsWith('{')) {
        const labels = parseJSON(essay, {});
        if (labels && typeof labels === 'object') return Object.entries(labels).map(([id, l]) => `${stripTags(byId.get(id)?.option_text ?? `#${id}`)}: ${l}`);
      }
      break;
    }
    default:
      break;
  }
  const sel = item?.selected_option_id;
  return sel ? [name(sel)] : [];
}

export function stripTags(html) {
  return String(html ?? '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/\s+/g, ' ')
    .trim();
}

/** The stored report of a schedule (JSON text), or null when it has none. */
export function parseIrtReport(text) {
  const r = typeof text === 'object' && text !== null ? text : parseJSON(text, null);
  if (!r || typeof r !== 'object' || !r.items || typeof r.items !== 'object') return null;
  const items = Object.values(r.items)
    .filter((it) => it && typeof it === 'object')
    .map((it) => ({
      question_id: Number(it.question_id) || 0,
      b: Number(it.difficulty) || 0,
      a: Number(it.discrimination) || 0,
      c: Number(it.pseudo_guessing) || 0,
      p: Number(it.prop_correct) || 0,
      correct_count: Number(it.correct_count) || 0,
      total_takers: Number(it.total_takers) || 0,
    }))
    .sort((x, y) => x.question_id - y.question_id);
  return {
    scoring_system: r.scoring_system || '',
    scale: r.scale || 'standard_100',
    item_count: Number(r.item_count) || items.length,
    participant_count: Number(r.participant_count) || 0,
    mean_theta: Number(r.mean_theta) || 0,
    sd_theta: Number(r.sd_theta) || 0,
    calibrated_at: r.calibrated_at || '',
    items,
  };
}

export function irtSummary(report) {
  if (!report) return 'Belum ada kalibrasi IRT.';
  const hardest = [...report.items].sort((x, y) => y.b - x.b)[0];
  return (
    `Parameter ${report.item_count} soal dari ${report.participant_count} peserta; rata-rata theta ${report.mean_theta}, simpangan baku ${report.sd_theta}` +
    (hardest ? `; soal tersukar #${hardest.question_id} (b ${hardest.b}).` : '.')
  );
}

// Item analysis.

export const DIFFICULTY_GUIDES = Object.freeze([0.3, 0.7]);
export const DISCRIMINATION_GUIDES = Object.freeze([0.2, 0.3, 0.4]);

/** Counts of the difficulty labels and of the verdicts, for two bar charts. */
export function labelCounts(stats) {
  const s = stats || {};
  return {
    difficulty: [
      { label: 'Mudah', count: s.easy_count || 0 },
      { label: 'Sedang', count: s.medium_count || 0 },
      { label: 'Sukar', count: s.hard_count || 0 },
    ],
    verdict: [
      { label: 'Diterima', count: s.accepted_count || 0 },
      { label: 'Revisi', count: s.revised_count || 0 },
      { label: 'Ditolak', count: s.rejected_count || 0 },
    ],
  };
}

export function countsSummary(title, counts) {
  return `${title}: ${counts.map((c) => `${c.label} ${c.count}`).join(', ')}.`;
}

/** One point per question: x = P (difficulty), y = D (discrimination). */
export function scatterPoints(items) {
  return (items || []).map((it, i) => ({
    x: Number(it.difficulty_index) || 0,
    y: Number(it.discrimination_index) || 0,
    questionId: it.question_id,
    number: i + 1,
  }));
}

export function scatterSummary(points) {
  if (!points.length) return 'Belum ada butir soal untuk dipetakan.';
  const good = points.filter((p) => p.x >= 0.3 && p.x <= 0.7 && p.y >= 0.3).length;
  return `Peta ${points.length} butir soal menurut tingkat kesukaran (P) dan daya beda (D); ${good} butir di area P 0,3–0,7 dengan D ≥ 0,3.`;
}

/** Tone of a recommendation text: accepted, revise or rejected. */
export function recommendationTone(text) {
  const t = String(text || '');
  if (t.startsWith('✅')) return 'accepted';
  if (t.startsWith('❌')) return 'rejected';
  return 'revise';
}

/**
 * Sessions that scored on an item over those that held it ("2/2"), and the
 * participants when not all of them had it ("2/2 dari 4 peserta"), as the
 * workbook writes it: every figure of an item counts over the same sessions.
 */
export function scoredOfTakers(item, participants) {
  const takers = Number(item?.total_takers) || 0;
  const all = Number(participants) || 0;
  const text = `${Number(item?.correct_count) || 0}/${takers}`;
  return takers !== all ? `${text} dari ${all} peserta` : text;
}

const percent = (v) => `${(Number(v) || 0).toLocaleString('id-ID', { maximumFractionDigits: 1 })}%`;

/** What was answered for a row, most given first: "Benar 2 · Salah 1", "ke-1 2 · ke-2 1". */
export function spreadText(type, answers) {
  const list = Array.isArray(answers) ? answers : [];
  if (!list.length) return 'belum dijawab';
  const name = (a) => {
    const text = String(a ?? '');
    if (type === 'sorting') return `urutan ke-${text}`;
    if (type === 'matching') return text;
    return text.charAt(0).toUpperCase() + text.slice(1);
  };
  return list.map((g) => `${name(g.answer)} ${g.count}`).join(' · ');
}

/**
 * Option rows of an analysed item with a bar width from 0 to 100: the
 * server's `share`, the figure the workbook prints too (the share that named
 * the option, or, for the rows of statement, matching and sorting questions,
 * which carry `answers`, the share that got the row right), and what was
 * answered for such a row.
 */
export function optionBars(item) {
  return (item?.options || []).map((o, i) => {
    const rows = Array.isArray(o.answers);
    const share = o.share;
    return {
      ...o,
      letter: letter(i),
      width: Math.max(0, Math.min(100, Number(share) || 0)),
      percentLabel: rows ? `${percent(share)} benar` : percent(share),
      countLabel: rows ? `${o.right_count ?? 0} benar` : String(o.count ?? 0),
      spread: rows ? spreadText(item.type, o.answers) : '',
    };
  });
}

const escapeHtml = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// Where a formula opens that the text never closes, or -1.
function unclosedFormula(s) {
  let open = -1;
  let closer = '';
  for (let i = 0; i < s.length; i++) {
    if (open >= 0) {
      if (s.startsWith(closer, i)) {
        i += closer.length - 1;
        open = -1;
      }
    } else if (s.startsWith('\\(', i) || s.startsWith('\\[', i)) {
      open = i;
      closer = s[i + 1] === '(' ? '\\)' : '\\]';
      i++;
    } else if (s.startsWith('$$', i)) {
      open = i;
      closer = '$$';
      i++;
    } else if (s[i] === '$') {
      open = i;
      closer = '$';
    }
  }
  return open;
}

/**
 * A cut plain text of the analysis (a preview, an option) as HTML the screen
 * can typeset: its formulas render, and a formula the cut split in two is
 * left out rather than shown as raw TeX.
 */
export function previewHtml(text) {
  let t = String(text ?? '');
  if (t.endsWith('...')) {
    const body = t.slice(0, -3);
    const at = unclosedFormula(body);
    if (at >= 0) t = `${body.slice(0, at).trimEnd()} …`;
  }
  return escapeHtml(t);
}

/** Shares of full, partial and zero scores of an essay distribution. */
export function distributionBars(dist) {
  const d = dist || {};
  const parts = [
    { key: 'full', label: 'Penuh', count: d.full_score_count || 0 },
    { key: 'partial', label: 'Sebagian', count: d.partial_score_count || 0 },
    { key: 'zero', label: 'Nol', count: d.zero_score_count || 0 },
  ];
  const total = parts.reduce((s, p) => s + p.count, 0);
  return parts.map((p) => ({ ...p, width: total > 0 ? (p.count / total) * 100 : 0 }));
}

// Grading.

/** The grouped answers as a list of questions in id order. */
/**
 * An essay's rubric as the grading page shows it and hands it to the AI
 * grader. The server sends the question's explanation, or else its answer key
 * column as stored: JSON, "[]" for an essay without a rubric. Key texts in
 * that JSON are joined; no text at all is no rubric ('').
 */
export function rubricText(key) {
  const raw = String(key ?? '').trim();
  if (!/^(\[|\{|"|null$)/.test(raw)) return raw;
  let parsed;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return raw; // a text that only begins like JSON
  }
  const texts = [];
  const collect = (v) => {
    if (typeof v === 'string') {
      if (v.trim()) texts.push(v.trim());
    } else if (Array.isArray(v)) v.forEach(collect);
    else if (v && typeof v === 'object') Object.values(v).forEach(collect);
  };
  collect(parsed);
  return texts.join(', ');
}

export function essayQuestions(grouped) {
  return Object.entries(grouped || {})
    .map(([id, answers]) => {
      const list = Array.isArray(answers) ? answers : [];
      const q = list[0]?.question || {};
      return { questionId: Number(id), text: q.text || '', key: rubricText(q.key), maxScore: Number(q.max_score) || 0, answers: list };
    })
    .sort((a, b) => a.questionId - b.questionId);
}

/** Counts of a batch's outcome. */
export function batchOutcome(results) {
  const list = results || [];
  const failed = list.filter((r) => r.error || !r.result).length;
  return { total: list.length, graded: list.length - failed, failed };
}

/**
 * The note after a batch: the server's sentence counts the answers graded (and
 * those a teacher had graded already); the failed ones are counted apart.
 */
export function batchNoteText(message, results) {
  const { failed } = batchOutcome(results);
  const done = String(message || '').replace(/[.\s]+$/, '');
  return failed ? `${done}. ${failed} jawaban gagal dikoreksi:` : done;
}

/**
 * The failed answers of a batch, each named by its student and by the
 * question's number on the board ("Soal 2", as in the question filter),
 * looked up in the board's questions.
 */
export function namedBatchFailures(results, questions) {
  const list = questions || [];
  return (results || [])
    .filter((r) => r && (r.error || !r.result))
    .map((r) => {
      const index = list.findIndex((q) => q.questionId === r.question_id);
      const answer = index >= 0 ? list[index].answers.find((a) => a.session_id === r.session_id) : null;
      const name = answer?.student?.name;
      const who = name ? (answer.student.nis ? `${name} (${answer.student.nis})` : name) : `Peserta sesi #${r.session_id}`;
      const question = index >= 0 ? `Soal ${index + 1} (#${r.question_id})` : `Soal #${r.question_id}`;
      return { key: `${r.session_id}-${r.question_id}`, text: `${who}, ${question}: ${r.error || 'tidak ada hasil dari AI'}` };
    });
}

export const CONFIDENCE_LABELS = Object.freeze({ high: 'Tinggi', medium: 'Sedang', low: 'Rendah' });

export function confidenceLabel(c) {
  return CONFIDENCE_LABELS[String(c || '').toLowerCase()] || c || '';
}

// Remedial.

const WALL_TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}$/;

/** The screen's own check of the remedial form: errors by field. */
export function checkRemedialForm(form) {
  const errors = {};
  if (!form.sourceScheduleId) errors.source = 'Pilih jadwal sumber.';
  if (!WALL_TIME.test(form.start || '')) errors.start = 'Waktu mulai wajib diisi.';
  if (!WALL_TIME.test(form.end || '')) errors.end = 'Waktu selesai wajib diisi.';
  if (!errors.start && !errors.end && form.end.replace(' ', 'T') <= form.start.replace(' ', 'T')) errors.end = 'Waktu selesai harus setelah waktu mulai.';
  if (form.passingGrade !== '' && form.passingGrade !== null && form.passingGrade !== undefined) {
    const g = Number(form.passingGrade);
    if (!Number.isFinite(g) || g < 0) errors.passingGrade = 'KKM harus berupa angka 0 atau lebih.';
  }
  return errors;
}

/**
 * The text of a refused remedial call: its message, with the reason the bare
 * answer carries in `error` when that says more ("Data tidak valid: …").
 */
export function remedialFailure(err) {
  const message = err?.message || 'Jadwal remedial gagal dibuat.';
  const reason = typeof err?.body?.error === 'string' ? err.body.error.trim() : '';
  return reason && reason !== message ? `${message}: ${reason}` : message;
}
