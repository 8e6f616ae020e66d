// The exam runner's own rules, apart from the screen: how each question type
// keeps its answer, when a question counts as answered, the local copy in
// browser storage, and the items an answer sync sends.
//
// An answer is { option_id, essay_text, is_doubtful, revision, epoch }, the
// form the sync route takes. (epoch, revision), compared epoch first, says
// when it was given: each load of the runner gets an epoch of its own from
// the server, above every earlier load's, and a change is given after the
// answer the page showed (nextTime). The server keeps per question the answer
// given last: an answer given after this page saw another one beats it, an
// answer given on another device or tab before this page's load loses to this
// page's, and a stale retry changes nothing. The server names each item it
// did not store as sent (`not_taken`), with the answer it holds.
//
//   multiple_choice, weighted_choice, single true_false / agree_disagree → option_id
//   complex_multiple_choice → essay_text: JSON list of chosen option ids
//   statement true_false / agree_disagree → essay_text: JSON object option id → verdict word
//   sorting → essay_text: JSON list of option ids in the student's order
//   matching → essay_text: JSON object option id → chosen right-hand text
//   short_answer, essay → essay_text: the typed text

import { KEYS, getItem, setItem, removeItem } from '../../../lib/storage.js';

// The status check's refusal of a running session whose time is over.
export const TIME_OVER = 'waktu ujian sudah berakhir';

export const VERDICTS = Object.freeze({
  true_false: Object.freeze([
    { value: 'benar', label: 'Benar' },
    { value: 'salah', label: 'Salah' },
  ]),
  agree_disagree: Object.freeze([
    { value: 'setuju', label: 'Setuju' },
    { value: 'tidak setuju', label: 'Tidak Setuju' },
  ]),
});

export const TYPE_LABELS = Object.freeze({
  multiple_choice: 'Pilihan Ganda',
  complex_multiple_choice: 'Pilihan Ganda Kompleks',
  true_false: 'Benar / Salah',
  agree_disagree: 'Setuju / Tidak Setuju',
  short_answer: 'Isian Singkat',
  essay: 'Uraian',
  weighted_choice: 'Pilihan Berbobot',
  sorting: 'Mengurutkan',
  matching: 'Menjodohkan',
});

export const FONT_MIN = 14;
export const FONT_MAX = 24;

export function blankAnswer() {
  return { option_id: null, essay_text: null, is_doubtful: false };
}

/** A statement question: one verdict per option instead of one choice. */
export function isStatementForm(q) {
  if (!q || !(q.type in VERDICTS)) return false;
  if (q.statement_form === true) return true;
  return (q.options || []).some((o) => o.pair_text);
}

export function parseJson(text, fallback) {
  if (typeof text !== 'string' || !text) return fallback;
  try {
    const v = JSON.parse(text);
    if (Array.isArray(fallback)) return Array.isArray(v) ? v : fallback;
    return v && typeof v === 'object' && !Array.isArray(v) ? v : fallback;
  } catch {
    return fallback;
  }
}

/** The chosen option ids of a complex multiple-choice answer. */
export function chosenIds(answer) {
  return parseJson(answer?.essay_text, []);
}

/** The order of a sorting question: the saved one, else the options as shown. */
export function sortingOrder(q, answer) {
  const ids = (q.options || []).map((o) => o.id);
  const saved = parseJson(answer?.essay_text, []);
  const same = saved.length === ids.length && saved.every((id) => ids.some((x) => String(x) === String(id)));
  return same ? saved.map((id) => ids.find((x) => String(x) === String(id))) : ids;
}

/** Whether the question counts as answered (the navigator and the must-answer-all gate). */
export function isAnswered(q, answer) {
  if (!answer) return false;
  const text = answer.essay_text;
  switch (q.type) {
    case 'short_answer':
    case 'essay':
      return typeof text === 'string' && text.trim() !== '';
    case 'complex_multiple_choice':
      return chosenIds(answer).length > 0;
    case 'sorting':
      return typeof text === 'string' && parseJson(text, []).length > 0;
    case 'matching': {
      const rows = (q.options || []).length;
      const picked = Object.values(parseJson(text, {})).filter((v) => typeof v === 'string' && v !== '');
      return rows > 0 && picked.length >= rows;
    }
    case 'true_false':
    case 'agree_disagree':
      if (isStatementForm(q)) {
        const given = parseJson(text, {});
        return (q.options || []).length > 0 && q.options.every((o) => typeof given[String(o.id)] === 'string');
      }
      return answer.option_id !== null && answer.option_id !== undefined;
    default:
      return answer.option_id !== null && answer.option_id !== undefined;
  }
}

/** The answer the payload carries for a question. */
export function answerFromPayload(q) {
  return {
    option_id: q.selected_option_id ?? null,
    essay_text: q.essay_answer ?? null,
    is_doubtful: Boolean(q.is_doubtful),
    revision: Number(q.revision) || 0,
    epoch: Number(q.epoch) || 0,
  };
}

const timeOf = (a) => ({ epoch: Number(a?.epoch) || 0, revision: Number(a?.revision) || 0 });

/** Whether answer `a` was given later than answer `b` (epoch first, then revision). */
export function isLater(a, b) {
  const x = timeOf(a);
  const y = timeOf(b);
  return x.epoch !== y.epoch ? x.epoch > y.epoch : x.revision > y.revision;
}

/**
 * When a change of a question whose answer is `answer` is given, on a page
 * loaded at `loadEpoch`: { revision, epoch }, after that answer and after
 * everything given before this load.
 */
export function nextTime(answer, loadEpoch) {
  const { epoch, revision } = timeOf(answer);
  const at = Math.max(Number(loadEpoch) || 0, epoch);
  return { epoch: at, revision: at === epoch ? revision + 1 : 1 };
}

/** Whether two answers say the same (the choice, the text, the doubt). */
export function sameAnswer(a, b) {
  return (
    (a?.option_id ?? null) === (b?.option_id ?? null) &&
    (a?.essay_text ?? null) === (b?.essay_text ?? null) &&
    Boolean(a?.is_doubtful) === Boolean(b?.is_doubtful)
  );
}

// ---- the local copy (cbt_sess_<id>) ----

export function copyKey(sessionId) {
  return `${KEYS.examSessionPrefix}${sessionId}`;
}

/**
 * The local copy of a session, or null. A copy written before the session
 * (re)started (a full reset by the proctor) is dropped, so answers of a wiped
 * attempt never come back.
 */
export function loadCopy(sessionId, startedAt) {
  const raw = getItem(copyKey(sessionId));
  if (!raw) return null;
  let copy;
  try {
    copy = JSON.parse(raw);
  } catch {
    removeItem(copyKey(sessionId));
    return null;
  }
  if (!copy || typeof copy !== 'object' || (copy.started_at ?? null) !== (startedAt ?? null)) {
    removeItem(copyKey(sessionId));
    return null;
  }
  return {
    answers: copy.answers && typeof copy.answers === 'object' ? copy.answers : {},
    index: Number.isInteger(copy.index) ? copy.index : 0,
    time: Number(copy.time) || 0,
    remaining: Number.isFinite(copy.remaining) ? copy.remaining : null,
    audio_plays: copy.audio_plays && typeof copy.audio_plays === 'object' ? copy.audio_plays : {},
    blocked: Boolean(copy.blocked),
    block_reason: typeof copy.block_reason === 'string' ? copy.block_reason : '',
    left_at: Number(copy.left_at) || null,
    announcements: copy.announcements && typeof copy.announcements === 'object' ? copy.announcements : null,
    started_at: copy.started_at ?? null,
    pending: pendingIds(copy),
  };
}

function pendingIds(copy) {
  return Array.isArray(copy?.pending) ? copy.pending.map(String) : [];
}

/**
 * The copy of a session whatever its start, for the pages that send it
 * (the result page, the dashboard): { answers, pending, closed, schedule_id,
 * student_id } or null. `pending` lists the questions whose last change the
 * server has not acknowledged; `closed` says the session was ended from
 * outside (a proctor's stop) and takes no more answers; `schedule_id` and
 * `student_id` (null in copies written before they were kept) say whose
 * exam it is.
 */
export function readCopy(sessionId) {
  const raw = getItem(copyKey(sessionId));
  if (!raw) return null;
  try {
    const copy = JSON.parse(raw);
    if (!copy || typeof copy !== 'object') return null;
    return {
      answers: copy.answers && typeof copy.answers === 'object' ? copy.answers : {},
      pending: pendingIds(copy),
      closed: Boolean(copy.closed),
      schedule_id: copy.schedule_id ?? null,
      student_id: copy.student_id ?? null,
    };
  } catch {
    return null;
  }
}

/** The session ids of every copy on this device. */
export function copySessionIds() {
  const out = [];
  const store = globalThis.localStorage;
  for (let i = 0; i < (store?.length || 0); i++) {
    const key = store.key(i);
    if (key?.startsWith(KEYS.examSessionPrefix)) out.push(key.slice(KEYS.examSessionPrefix.length));
  }
  return out;
}

function changeCopy(sessionId, change) {
  const raw = getItem(copyKey(sessionId));
  if (!raw) return;
  try {
    const copy = JSON.parse(raw);
    if (copy && typeof copy === 'object') setItem(copyKey(sessionId), JSON.stringify(change(copy)));
  } catch {
    /* an unreadable copy holds nothing to send */
  }
}

/** Marks the copy as ended from outside: it keeps its answers until the server has them. */
export function closeCopy(sessionId) {
  changeCopy(sessionId, (copy) => ({ ...copy, closed: true }));
}

/** The server holds every answer of the copy of a running session: nothing waits any more. */
export function acknowledgeCopy(sessionId) {
  changeCopy(sessionId, (copy) => ({ ...copy, pending: [] }));
}

export function saveCopy(sessionId, copy) {
  setItem(copyKey(sessionId), JSON.stringify({ ...copy, time: Date.now() }));
}

export function dropCopy(sessionId) {
  removeItem(copyKey(sessionId));
}

/**
 * The answers to show: per question the local copy's, unless the server holds
 * one given later (the student went on on another device or tab meanwhile,
 * or a restore brought the school's data back).
 */
export function mergeAnswers(questions, local) {
  const out = {};
  for (const q of questions) {
    const mine = local?.[String(q.id)];
    const server = answerFromPayload(q);
    const kept = mine && typeof mine === 'object' && !isLater(server, mine);
    out[String(q.id)] = kept ? { ...blankAnswer(), ...mine } : server;
  }
  return out;
}

/**
 * The numbers (from 1) of the questions whose answer on this device, one the
 * device gave, the server's later answer replaces: what a load takes back.
 */
export function overtakenNumbers(questions, local) {
  const out = [];
  (questions || []).forEach((q, i) => {
    const mine = local?.[String(q.id)];
    if (!mine || typeof mine !== 'object' || !(Number(mine.revision) > 0)) return;
    const server = answerFromPayload(q);
    if (isLater(server, mine) && !sameAnswer(server, mine)) out.push(i + 1);
  });
  return out;
}

/**
 * Takes the server's answers of the items a sync did not store as sent
 * (`not_taken`: { question_id, reason, answer }) into `answers`; returns
 * { reason: [numbers from 1] } of the questions of `questions` it changed.
 * A question in `changedSince` (the page's unsent changes, by id) was changed
 * again while the reply was on its way: that later change stands and goes
 * with the next sync. An answer the server names as one of a later load
 * (`newer_load`) says the exam was opened again after this page's load
 * (`loadEpoch`) only when its epoch is above it; else it is a later answer
 * like any other (`newer`).
 */
export function takeServerAnswers(answers, questions, notTaken, changedSince = new Map(), loadEpoch = 0) {
  const out = {};
  for (const item of notTaken || []) {
    const id = String(item?.question_id);
    const i = (questions || []).findIndex((q) => String(q.id) === id);
    if (i < 0 || !item.answer || changedSince.has(id)) continue;
    const taken = { ...blankAnswer(), ...item.answer, revision: Number(item.answer.revision) || 0, epoch: Number(item.answer.epoch) || 0 };
    answers[id] = taken;
    const reason = item.reason === 'newer_load' && !(taken.epoch > loadEpoch) ? 'newer' : item.reason;
    (out[reason] ||= []).push(i + 1);
  }
  return out;
}

/** "3", "3 dan 5", "2, 3 dan 5". */
export function numbersText(numbers) {
  const n = [...numbers].sort((a, b) => a - b).map(String);
  return n.length <= 1 ? n.join('') : `${n.slice(0, -1).join(', ')} dan ${n[n.length - 1]}`;
}

/** What the page says of answers the server did not take as sent, by reason ({ reason: numbers }). */
export function notTakenNotice(byReason) {
  const parts = [];
  const newer = byReason?.newer || [];
  const newerTab = byReason?.newer_load || [];
  const unreadable = byReason?.unreadable || [];
  const trimmed = byReason?.trimmed || [];
  if (newerTab.length) {
    parts.push(
      `Ujian ini sudah dibuka di tab lain yang lebih baru, jadi jawaban soal ${numbersText(newerTab)} dari tab ini tidak dipakai; server memakai jawaban dari tab itu. ` +
        'Lanjutkan ujian di tab yang terakhir dibuka dan tutup tab ini, atau muat ulang halaman ini untuk melanjutkan di sini.',
    );
  }
  if (newer.length) {
    parts.push(`Jawaban soal ${numbersText(newer)} diganti dengan jawaban yang tersimpan di server, yang diberikan lebih akhir di tab atau perangkat lain.`);
  }
  if (unreadable.length) {
    parts.push(`Jawaban soal ${numbersText(unreadable)} tidak dapat disimpan karena soalnya diubah guru selama ujian; jawab kembali soal itu.`);
  }
  if (trimmed.length) {
    parts.push(`Jawaban soal ${numbersText(trimmed)} disesuaikan dengan soal yang diubah guru selama ujian; periksa kembali jawaban itu.`);
  }
  return parts.join(' ');
}

/** What a load says of the device's answers the server's later ones replaced. */
export function overtakenNotice(numbers) {
  if (!numbers?.length) return '';
  return `Jawaban soal ${numbersText(numbers)} di perangkat ini diganti dengan jawaban yang diberikan lebih akhir di tab atau perangkat lain.`;
}

/** What the page says after a restore of the school's data brought the server's answers back. */
export function restoredNotice(numbers) {
  const head = 'Data ujian dipulihkan dari cadangan oleh admin sekolah.';
  if (!numbers?.length) return `${head} Jawaban Anda tidak berubah.`;
  return `${head} Jawaban soal ${numbersText(numbers)} kembali seperti di cadangan; periksa kembali jawaban itu.`;
}

/**
 * Sync items for the given question ids (all when ids is omitted). A question
 * this device never changed and that holds no answer here is left out: the
 * server holds it as another device or tab left it, and a blank sent for it
 * would say nothing. Revision 0 (none) is never sent: an item without one
 * only fills a question no device answered (a copy written before revisions
 * were kept), and never replaces an answer the server holds. Each item
 * carries its epoch when it has one.
 */
export function syncItems(answers, ids) {
  const keys = ids ? [...ids].map(String) : Object.keys(answers);
  return keys
    .filter((k) => answers[k] && (Number(answers[k].revision) > 0 || holdsAnswer(answers[k])))
    .map((k) => {
      const item = {
        question_id: Number(k),
        option_id: answers[k].option_id ?? null,
        essay_text: answers[k].essay_text ?? null,
        is_doubtful: Boolean(answers[k].is_doubtful),
      };
      if (Number(answers[k].revision) > 0) item.revision = Number(answers[k].revision);
      if (Number(answers[k].epoch) > 0) item.epoch = Number(answers[k].epoch);
      return item;
    });
}

function holdsAnswer(answer) {
  if (answer.option_id !== null && answer.option_id !== undefined) return true;
  const text = typeof answer.essay_text === 'string' ? answer.essay_text.trim() : '';
  return text !== '' && text !== '[]' && text !== '{}';
}

/**
 * The exam's countdown on the browser's monotonic clock (`performance.now()`),
 * from the server's remaining seconds: a phone whose wall clock jumps (network
 * time arriving, the student setting the time) neither ends the exam early nor
 * gives it more time. `set` takes each reply's `remaining_seconds`; `left` is
 * the whole seconds to the end, rounded up, never below 0.
 */
export function createCountdown(now = () => globalThis.performance.now()) {
  let end = now();
  return {
    set(seconds) {
      if (Number.isFinite(seconds)) end = now() + seconds * 1000;
    },
    left() {
      return Math.max(0, Math.ceil((end - now()) / 1000));
    },
  };
}

export function formatClock(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  const two = (n) => String(n).padStart(2, '0');
  return `${two(h)}:${two(m)}:${two(r)}`;
}

export function clampFontSize(n) {
  const v = Math.round(Number(n));
  if (!Number.isFinite(v)) return 16;
  return Math.min(FONT_MAX, Math.max(FONT_MIN, v));
}

/** The font size stored by the student, 16 when none. */
export function storedFontSize() {
  const v = getItem(KEYS.fontSize);
  return v ? clampFontSize(v) : 16;
}

export function storeFontSize(n) {
  setItem(KEYS.fontSize, String(clampFontSize(n)));
}

/** The sync interval in seconds from the public settings (30 when unset or unreadable; at least 5). */
export function syncIntervalSeconds(settings) {
  const v = parseInt(settings?.cbt_sync_interval, 10);
  if (!Number.isFinite(v) || v <= 0) return 30;
  return Math.max(5, v);
}

/** How often an audio may be played (0: without limit). */
export function maxAudioPlays(settings) {
  const v = parseInt(settings?.cbt_max_audio_plays, 10);
  return Number.isFinite(v) && v > 0 ? v : 0;
}

/**
 * How often an open runner asks for its status between syncs, so that a
 * proctor's block, unblock, extra time, stop, reset or announcement shows
 * within seconds whatever the sync interval.
 */
export const STATUS_CHECK_MS = 3000;

const SEEN_KEPT_MS = 3600_000;

/**
 * The announcements after a reply of the server (a sync or a status check).
 * `state` is { message, seen }: the announcement the server last sent and,
 * by id, when this browser first saw each one. An announcement shows for its
 * duration from when the student first saw it (not from when it was sent),
 * so it is not cut short by the time it took to arrive, and the browser's
 * clock never decides whether it is still running. A reply without it means
 * it was withdrawn when the server's time is still before its end; otherwise
 * it ran out at the server and stays on screen its own time. The text of an
 * announcement comes once: a reply to a browser that holds it names it by
 * its id alone.
 */
export function nextBroadcast(state, reply, now = Date.now()) {
  const seen = {};
  for (const [id, at] of Object.entries(state?.seen || {})) if (now - at < SEEN_KEPT_MS) seen[id] = at;
  const b = reply?.broadcast;
  if (b && b.id) {
    const held = state?.message?.id === b.id ? state.message : null;
    const message = Object.keys(b).length === 1 ? held : b;
    // An id alone for an announcement this browser does not hold: the next
    // reply brings its text.
    if (!message) return { message: state?.message || null, seen };
    if (!(b.id in seen)) seen[b.id] = now;
    return { message, seen };
  }
  const m = state?.message || null;
  if (!m) return { message: null, seen };
  const serverNow = Date.parse(reply?.server_time);
  const end = Date.parse(m.expires_at);
  const ranOut = Number.isFinite(serverNow) && Number.isFinite(end) && serverNow >= end;
  return { message: ranOut ? m : null, seen };
}

/** The announcement to show now, or null once its time from the first sight has passed. */
export function visibleBroadcast(state, now = Date.now()) {
  const m = state?.message;
  if (!m) return null;
  const at = state.seen?.[m.id] ?? now;
  const seconds = Number(m.duration_seconds) > 0 ? Number(m.duration_seconds) : 15;
  return now < at + seconds * 1000 ? m : null;
}

/** The numbers (from 1) of the questions still marked "Ragu-ragu". */
export function doubtfulNumbers(questions, answers) {
  const out = [];
  (questions || []).forEach((q, i) => {
    if (answers?.[String(q.id)]?.is_doubtful) out.push(i + 1);
  });
  return out;
}

/** What the lock screen says, by why the exam is locked. */
export const BLOCK_NOTICES = Object.freeze({
  proctor: Object.freeze({
    title: 'Ujian Diblokir',
    text: 'Ujian Anda diblokir oleh pengawas. Silakan hubungi pengawas ruangan.',
  }),
  violations: Object.freeze({
    title: 'Ujian Dikunci',
    text: 'Ujian Anda dikunci karena terdeteksi pelanggaran. Silakan hubungi pengawas ruangan untuk membuka kunci.',
  }),
  '': Object.freeze({
    title: 'Ujian Dikunci',
    text: 'Ujian Anda sedang dikunci. Silakan hubungi pengawas ruangan untuk membuka kunci.',
  }),
});
