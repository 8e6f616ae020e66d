// Pure helpers of the monitoring screen: labels, the countdown text, which
// actions a row offers to the caller, the schedule named in the address.

import { formatScore } from '../../../lib/format.js';

export const TIMELINE_LABELS = Object.freeze({ live: 'Berlangsung', upcoming: 'Akan Datang', finished: 'Selesai' });

export const STATUS_LABELS = Object.freeze({
  not_started: 'Belum Mulai',
  ongoing: 'Mengerjakan',
  blocked: 'Terkunci',
  finished: 'Selesai',
  absent: 'Tidak Hadir',
});

export const STATUS_FILTERS = Object.freeze([
  { value: 'all', label: 'Semua status' },
  { value: 'not_started', label: STATUS_LABELS.not_started },
  { value: 'ongoing', label: STATUS_LABELS.ongoing },
  { value: 'blocked', label: STATUS_LABELS.blocked },
  { value: 'finished', label: STATUS_LABELS.finished },
]);

export const RISK_LABELS = Object.freeze({ critical: 'Kritis', warning: 'Waspada', minor: 'Ringan' });

export const RISK_FILTERS = Object.freeze([
  { value: 'all', label: 'Semua risiko' },
  { value: 'critical', label: RISK_LABELS.critical },
  { value: 'warning', label: RISK_LABELS.warning },
  { value: 'minor', label: RISK_LABELS.minor },
]);

export const BROADCAST_LEVELS = Object.freeze([
  { value: 'info', label: 'Info' },
  { value: 'warning', label: 'Peringatan' },
  { value: 'danger', label: 'Darurat' },
]);

export const BROADCAST_DISPLAYS = Object.freeze([
  { value: 'banner', label: 'Banner' },
  { value: 'modal', label: 'Modal (pop-up)' },
]);

/**
 * What the screen says after a proctor action succeeded: the server's own
 * Indonesian sentences, and words of the screen where the server answers in
 * English ("Device reset successfully", "Session force stopped", …).
 */
export const ACTION_DONE = Object.freeze({
  block: 'Siswa berhasil diblokir / dikunci',
  unblock: 'Siswa berhasil diizinkan login kembali',
  resetDevice: 'Perangkat siswa berhasil direset',
  reopen: 'Sesi ujian berhasil dibuka kembali (jawaban tetap)',
  wipe: 'Sesi ujian berhasil di-reset total (jawaban dihapus)',
  forceStop: 'Ujian siswa berhasil dihentikan',
  extend: 'Waktu ujian berhasil ditambahkan',
  bulkReopen: 'Sesi terpilih berhasil dibuka kembali',
  bulkWipe: 'Sesi terpilih berhasil di-reset total',
  reopenAll: 'Semua sesi berhasil dibuka kunci (jawaban tetap aman)',
  wipeAll: 'Semua sesi berhasil di-reset total (jawaban dihapus)',
  stopAll: 'Semua ujian yang berjalan berhasil dihentikan',
  extendAll: 'Waktu ujian berhasil ditambahkan ke seluruh peserta aktif',
  violationsReset: 'Log pelanggaran jadwal berhasil dibersihkan',
});

/**
 * The counts an action over many sessions answers with ({ total, done,
 * failed, reason }), from its reply body or from the error of a refused one;
 * null when the answer carries none.
 */
export function bulkCounts(bodyOrError) {
  const body = bodyOrError && typeof bodyOrError === 'object' && 'body' in bodyOrError ? bodyOrError.body : bodyOrError;
  const data = body?.data;
  if (!data || typeof data !== 'object' || !Number.isFinite(Number(data.total))) return null;
  const n = (v) => Math.max(0, Math.floor(Number(v) || 0));
  return { total: n(data.total), done: n(data.done), failed: n(data.failed), reason: String(data.reason || '') };
}

/** The toast of a bulk action that did every session: its sentence and how many. */
export function bulkDoneText(done, counts) {
  return counts && counts.total > 0 ? `${done} (${counts.done.toLocaleString('id-ID')} sesi)` : done;
}

/**
 * What the screen shows after a bulk action left sessions undone: the action,
 * how many were and were not done, why, and the button that repeats it.
 */
export function bulkReport(action, counts) {
  if (!counts || counts.failed <= 0) return null;
  const n = (v) => v.toLocaleString('id-ID');
  const why = counts.reason ? ` Penyebab: ${counts.reason}` : '';
  return {
    text: `${action} belum selesai: ${n(counts.done)} dari ${n(counts.total)} sesi berhasil, ${n(counts.failed)} sesi belum.${why}`,
    repeat: `Ulangi ${action}`,
  };
}

/** Seconds as "MM:SS", or "H:MM:SS" from an hour up; 0 and below "00:00". */
export function formatCountdown(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}

/** A positive schedule id of the address query (?schedule_id=12), else 0. */
export function scheduleIdFromQuery(query) {
  const raw = Array.isArray(query?.schedule_id) ? query.schedule_id[0] : query?.schedule_id;
  if (typeof raw !== 'string' || !/^\d+$/.test(raw)) return 0;
  const n = Number(raw);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

/**
 * The actions a participant row offers, by its session status and the
 * caller's privileges (can(key) → boolean).
 */
export function rowActions(row, can) {
  const status = row?.status || 'not_started';
  const hasSession = Boolean(row?.session_id);
  const reset = can('monitoring.reset_session');
  const stop = can('monitoring.force_stop');
  const extend = can('monitoring.extend_time');
  return {
    block: hasSession && stop && status === 'ongoing',
    unblock: hasSession && reset && status === 'blocked',
    resetDevice: hasSession && reset,
    reset: hasSession && reset,
    forceStop: hasSession && stop && (status === 'ongoing' || status === 'blocked'),
    // A blocked student goes on with the room's time once unblocked.
    extend: hasSession && extend && (status === 'ongoing' || status === 'blocked'),
  };
}

/**
 * Whether the row's session has used up its time: started, and the server
 * counts no seconds left to its deadline (`remaining_seconds` 0).
 */
export function timeOver(row) {
  if (!row?.session_id || row.status === 'not_started') return false;
  return row.remaining_seconds !== null && row.remaining_seconds !== undefined && Number(row.remaining_seconds) <= 0;
}

/** The time left of a running session ("Sisa 12 mnt", "Waktu habis"); "" for other rows. */
export function remainingText(row) {
  if (!row?.session_id || (row.status !== 'ongoing' && row.status !== 'blocked')) return '';
  const s = row.remaining_seconds;
  if (s === null || s === undefined || !Number.isFinite(Number(s))) return '';
  if (Number(s) <= 0) return 'Waktu habis';
  return `Sisa ${Math.ceil(Number(s) / 60).toLocaleString('id-ID')} mnt`;
}

/**
 * The minutes question before reopening ('reopen') or unblocking ('unblock')
 * a session whose time is over: the props of MinutesDialog. The minutes count
 * from now; 0 opens it only long enough for the answers on the student's
 * device to come in.
 */
export function reopenMinutesQuestion(action, name) {
  const unblock = action === 'unblock';
  return {
    title: unblock ? 'Buka blokir' : 'Buka kembali',
    subject: `Waktu ujian ${name} sudah habis. Berapa menit lagi ia boleh mengerjakan?`,
    note: 'Menit dihitung dari sekarang. Isi 0 bila sesi hanya dibuka agar jawaban di perangkat siswa terkirim; sesi lalu segera berakhir lagi.',
    min: 0,
    initial: 10,
    confirmText: unblock ? 'Buka blokir' : 'Buka kembali',
  };
}

/** Whether the row shows any action at all. */
export function hasAnyAction(actions) {
  return Object.values(actions).some(Boolean);
}

/** Progress text: answered of all questions ("6/8"); "-" before the questions are drawn. */
export function progressText(row) {
  const total = Number(row?.question_count) || 0;
  if (!row?.session_id || total <= 0) return '-';
  return `${Number(row.answered) || 0}/${total}`;
}

/** A score for the table in the school's form ("66,67"), "-" without a session. */
export function scoreText(row) {
  if (!row?.session_id) return '-';
  return formatScore(Number(row.score) || 0);
}

/** Live-score board: rows with a session, best score first, then by name. */
export function rankRows(rows) {
  return [...(rows || [])]
    .filter((r) => r.session_id)
    .sort((a, b) => (Number(b.score) || 0) - (Number(a.score) || 0) || String(a.name).localeCompare(String(b.name), 'id'));
}

/**
 * The filter choices above the participant and violation lists: the first
 * (status or risk, with its own "all" entry first), then room and class from
 * the list's answer. Values: the first's, a room name or "all", a class id or "".
 */
export function sessionFilters(first, rooms = [], groups = []) {
  return [
    first,
    { key: 'room', label: 'Filter ruang', all: { value: 'all', label: 'Semua ruang' }, options: rooms.map((r) => ({ value: r, label: r })) },
    { key: 'groupId', label: 'Filter kelas', all: { value: '', label: 'Semua kelas' }, options: groups.map((g) => ({ value: String(g.id), label: g.name })) },
  ];
}

/**
 * The question before reopening (clear false) or wiping (clear true) sessions:
 * of one participant ({ name }), of the selected rows ({ count }) or of the
 * whole schedule ({ all: true }). Options for confirm().
 */
export function resetConfirmation(clear, { name = '', count = 0, all = false } = {}) {
  const confirmText = clear ? 'Reset total' : 'Buka kembali';
  if (all)
    return {
      danger: true,
      title: clear ? 'Reset total semua sesi?' : 'Buka kembali semua sesi?',
      message: clear
        ? 'Semua jawaban peserta jadwal ini dihapus dan mereka mulai dari awal.'
        : 'Sesi yang terkunci atau selesai dibuka kembali; jawaban tetap tersimpan.',
      confirmText,
    };
  if (count)
    return {
      danger: clear,
      title: clear ? `Reset total ${count} sesi?` : `Buka kembali ${count} sesi?`,
      message: clear ? 'Jawaban semua sesi terpilih dihapus.' : 'Sesi terpilih dibuka kembali; jawaban tetap tersimpan.',
      confirmText,
    };
  return {
    danger: clear,
    title: clear ? 'Reset total sesi?' : 'Buka kembali sesi?',
    message: clear
      ? `Semua jawaban ${name} dihapus dan soal diacak ulang saat ia mulai lagi.`
      : `${name} dapat melanjutkan ujian dengan jawaban yang tersimpan.`,
    confirmText,
  };
}
