// The schedule form and list without the screen: choices, the request body,
// the window shown in the server's time zone, and small display rules.

export const QUESTION_TYPES = Object.freeze([
  { value: 'multiple_choice', label: 'Pilihan Ganda' },
  { value: 'complex_multiple_choice', label: 'Pilihan Ganda Kompleks' },
  { value: 'true_false', label: 'Benar / Salah' },
  { value: 'agree_disagree', label: 'Setuju / Tidak Setuju' },
  { value: 'short_answer', label: 'Isian Singkat' },
  { value: 'essay', label: 'Uraian' },
  { value: 'weighted_choice', label: 'Pilihan Berbobot' },
  { value: 'sorting', label: 'Mengurutkan' },
  { value: 'matching', label: 'Menjodohkan' },
]);

export const RELIGIONS = Object.freeze([
  { value: '', label: 'Semua agama' },
  { value: 'ISLAM', label: 'Islam' },
  { value: 'KRISTEN', label: 'Kristen' },
  { value: 'KATOLIK', label: 'Katolik' },
  { value: 'HINDU', label: 'Hindu' },
  { value: 'BUDDHA', label: 'Buddha' },
  { value: 'KHONGHUCU', label: 'Khonghucu' },
]);

// The active students of the target classes that the schedule's religion
// leaves out (the server's `left_out`), and why; '' when it leaves nobody out.
function leftOutSentence(s, label) {
  const l = s?.left_out;
  if (!l || !(Number(l.total) > 0)) return '';
  const parts = [];
  if (l.other_religion > 0) parts.push(`${l.other_religion} beragama lain`);
  if (l.no_religion > 0) parts.push(`${l.no_religion} belum diisi agamanya`);
  if (l.unknown_religion > 0) {
    const names = (l.unknown_religions || []).map((n) => `"${n}"`).join(', ');
    parts.push(`${l.unknown_religion} dengan agama yang tidak dikenali${names ? ` (${names})` : ''}`);
  }
  return `${l.total} siswa aktif kelas sasaran tidak ikut karena ujian ini khusus ${label}: ${parts.join(', ')}.`;
}

/**
 * The sentence a schedule's row shows when its target enrols nobody, or
 * leaves students of its classes out (so a religion spelled otherwise on the
 * students, or a class without active students, does not hide behind a bare
 * count); '' when it enrols everyone of its target.
 */
export function targetNote(s) {
  if (!s) return '';
  const target = String(s.target_religion || '')
    .trim()
    .toUpperCase();
  const label = RELIGIONS.find((r) => r.value === target)?.label || s.target_religion;
  const left = target && target !== 'ALL' ? leftOutSentence(s, label) : '';
  const check = ' Periksa kolom Agama di Data Siswa.';
  const toCheck = left && (s.left_out.no_religion > 0 || s.left_out.unknown_religion > 0);
  if ((s.participants || []).length > 0) return left ? left + (toCheck ? check : '') : '';
  if (s.target_type === 'student') return 'Belum ada peserta: tidak ada siswa aktif di antara siswa yang dipilih.';
  if (!(s.schedule_groups || []).length) return 'Belum ada peserta: jadwal ini belum memiliki kelas sasaran.';
  if (target && target !== 'ALL') {
    return `Belum ada peserta: tidak ada siswa aktif beragama ${label} di kelas sasaran.${left ? ` ${left}` : ''}${check}`;
  }
  return 'Belum ada peserta: kelas sasaran tidak memiliki siswa aktif.';
}

export const SCORING_SYSTEMS = Object.freeze([
  { value: 'classical', label: 'Klasik (skor 0–100)' },
  { value: 'irt_1pl', label: 'IRT 1PL (Rasch)' },
  { value: 'irt_2pl', label: 'IRT 2PL' },
  { value: 'irt_3pl', label: 'IRT 3PL' },
]);

export const IRT_SCALES = Object.freeze([
  { value: 'standard_100', label: 'Standar 0–100' },
  { value: 'utbk_800', label: 'UTBK 200–800' },
  { value: 'anbk_1000', label: 'ANBK 0–1000' },
]);

export const VOID_POLICIES = Object.freeze([
  { value: 'bonus', label: 'Bonus: semua peserta mendapat poin penuh' },
  { value: 'drop', label: 'Gugurkan: soal tidak dihitung' },
  { value: 'all_valid', label: 'Semua jawaban benar' },
]);

export const DEFAULT_VOID_REASON = 'Soal dianulir oleh pengawas/admin';

/** The nine rule flags of a schedule, with their labels and defaults. */
export const FLAGS = Object.freeze([
  { key: 'random_questions', label: 'Acak urutan soal', initial: true },
  { key: 'random_options', label: 'Acak pilihan jawaban', initial: true },
  { key: 'show_result', label: 'Tampilkan nilai setelah selesai', initial: false },
  { key: 'show_explanation', label: 'Tampilkan pembahasan', initial: false },
  { key: 'use_token', label: 'Wajib token ujian', initial: false },
  { key: 'prevent_cheating', label: 'Deteksi kecurangan (pindah tab)', initial: true },
  { key: 'require_logout_code', label: 'Wajib kode keluar dari pengawas', initial: false },
  { key: 'strict_end_time', label: 'Selesai tepat pada batas akhir jadwal', initial: false },
  { key: 'must_answer_all', label: 'Semua soal wajib dijawab', initial: true },
]);

// ---- time in the server's zone ----

function zoneParts(ms, zone) {
  const fmt = new Intl.DateTimeFormat('en-US', {
    timeZone: zone || undefined,
    hourCycle: 'h23',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
  const p = {};
  for (const { type, value } of fmt.formatToParts(new Date(ms))) p[type] = value;
  return p;
}

/** Minutes east of UTC of the zone at an instant. */
export function zoneOffsetMinutes(ms, zone) {
  const p = zoneParts(ms, zone);
  const asUTC = Date.UTC(+p.year, +p.month - 1, +p.day, +p.hour % 24, +p.minute, +p.second);
  return Math.round((asUTC - Math.floor(ms / 1000) * 1000) / 60000);
}

function safeZone(zone) {
  if (!zone) return undefined;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone });
    return zone;
  } catch {
    return undefined;
  }
}

/** An RFC 3339 instant as "YYYY-MM-DDTHH:mm" in the zone (for datetime-local inputs). */
export function toZoneInput(iso, zone) {
  if (!iso) return '';
  const ms = Date.parse(iso);
  if (Number.isNaN(ms)) return '';
  const p = zoneParts(ms, safeZone(zone));
  return `${p.year}-${p.month}-${p.day}T${String(+p.hour % 24).padStart(2, '0')}:${p.minute}`;
}

function pad(n) {
  return String(n).padStart(2, '0');
}

function offsetText(minutes) {
  const sign = minutes < 0 ? '-' : '+';
  const m = Math.abs(minutes);
  return `${sign}${pad(Math.floor(m / 60))}:${pad(m % 60)}`;
}

/** "YYYY-MM-DDTHH:mm" read as wall time of the zone, as RFC 3339 with the zone's offset. */
export function fromZoneInput(value, zone) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(String(value || ''));
  if (!m) return '';
  const [, y, mo, d, h, mi, s = '00'] = m;
  const z = safeZone(zone);
  const wall = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s);
  let off = zoneOffsetMinutes(wall, z);
  off = zoneOffsetMinutes(wall - off * 60000, z);
  return `${y}-${mo}-${d}T${h}:${mi}:${s}${offsetText(off)}`;
}

/** A window for display in the zone: "5 Jan 2030 07.30". */
export function formatInZone(iso, zone) {
  if (!iso) return '-';
  const ms = Date.parse(iso);
  if (Number.isNaN(ms)) return '-';
  return new Date(ms).toLocaleString('id-ID', {
    timeZone: safeZone(zone),
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/** "ongoing", "upcoming" or "past" of a schedule's window at `now` (ms). */
export function windowState(schedule, now = Date.now()) {
  const start = Date.parse(schedule?.start_datetime);
  const end = Date.parse(schedule?.end_datetime);
  if (start > now) return 'upcoming';
  if (end < now) return 'past';
  return 'ongoing';
}

export const WINDOW_LABELS = Object.freeze({ ongoing: 'Berlangsung', upcoming: 'Akan datang', past: 'Selesai' });

/**
 * The state badge of a schedule row: a schedule switched off says so first
 * (students cannot see it, even while its window runs), then its window.
 * → { state: 'inactive' | window state, label }
 */
export function scheduleBadge(schedule, now = Date.now()) {
  const window = windowState(schedule, now);
  if (!schedule?.is_archived && !schedule?.is_active) {
    return { state: 'inactive', label: `Nonaktif · ${WINDOW_LABELS[window].toLowerCase()}` };
  }
  return { state: window, label: WINDOW_LABELS[window] };
}

// ---- the form ----

export function emptyForm() {
  const form = {
    event_id: '',
    title: '',
    start: '',
    end: '',
    duration_minutes: 90,
    min_duration_minutes: 0,
    session_name: 'Sesi 1',
    type_order: QUESTION_TYPES.map((t) => t.value),
    max_attempts: 1,
    passing_grade: 75,
    target_religion: '',
    scoring_system: 'classical',
    irt_scale: 'standard_100',
    target_type: 'group',
    bank_ids: [],
    group_ids: [],
    students: [], // { id, name, student_id }
    // Switched on and off through its own route after the save; a new
    // schedule is stored switched off, as the server creates it.
    is_active: false,
  };
  for (const f of FLAGS) form[f.key] = f.initial;
  return form;
}

/** A stored type_order text as a full ordered list of the nine types. */
export function typeOrderList(text) {
  let list = [];
  try {
    const parsed = JSON.parse(text || '[]');
    if (Array.isArray(parsed)) list = parsed.filter((t) => QUESTION_TYPES.some((q) => q.value === t));
  } catch {
    list = [];
  }
  for (const t of QUESTION_TYPES) if (!list.includes(t.value)) list.push(t.value);
  return [...new Set(list)];
}

/** The form of a loaded schedule (GET /admin/schedules/:id). */
export function formFromSchedule(s, zone) {
  const form = emptyForm();
  Object.assign(form, {
    event_id: s.event_id ?? '',
    title: s.title || '',
    start: toZoneInput(s.start_datetime, zone),
    end: toZoneInput(s.end_datetime, zone),
    duration_minutes: s.duration_minutes ?? 0,
    min_duration_minutes: s.min_duration_minutes ?? 0,
    session_name: s.session_name ?? '',
    type_order: typeOrderList(s.type_order),
    max_attempts: s.max_attempts ?? 1,
    passing_grade: s.passing_grade ?? 75,
    target_religion: s.target_religion === 'ALL' ? '' : s.target_religion || '',
    scoring_system: s.scoring_system || 'classical',
    irt_scale: s.irt_scale || 'standard_100',
    target_type: s.target_type === 'student' ? 'student' : 'group',
    bank_ids: [...(s.schedule_banks || [])].sort((a, b) => (a.sequence ?? 0) - (b.sequence ?? 0)).map((l) => l.bank_id),
    group_ids: (s.schedule_groups || []).map((l) => l.group_id),
    students: [],
    is_active: Boolean(s.is_active),
  });
  for (const f of FLAGS) form[f.key] = Boolean(s[f.key]);
  return form;
}

/** Problems the screen can see before sending, by field. */
export function checkForm(form) {
  const errors = {};
  const title = String(form.title || '').trim();
  if (title.length < 3) errors.title = 'Judul minimal 3 karakter.';
  else if ([...title].length > 255) errors.title = 'Judul paling banyak 255 karakter.';
  if (!form.start) errors.start = 'Waktu mulai wajib diisi.';
  if (!form.end) errors.end = 'Waktu selesai wajib diisi.';
  if (form.start && form.end && form.end < form.start) errors.end = 'Waktu selesai harus setelah waktu mulai.';
  if (!(Number(form.duration_minutes) >= 1)) errors.duration_minutes = 'Durasi minimal 1 menit.';
  if (!form.bank_ids.length) errors.bank_ids = 'Pilih setidaknya satu bank soal.';
  if (form.target_type === 'student' && !form.students.length) errors.target = 'Pilih setidaknya satu siswa.';
  if (form.target_type !== 'student' && !form.group_ids.length) errors.target = 'Pilih setidaknya satu kelas.';
  return errors;
}

/** The CreateScheduleRequest body of the form. */
export function requestFromForm(form, zone) {
  const body = {
    event_id: form.event_id === '' || form.event_id === null ? null : Number(form.event_id),
    title: String(form.title).trim(),
    start_datetime: fromZoneInput(form.start, zone),
    end_datetime: fromZoneInput(form.end, zone),
    duration_minutes: Number(form.duration_minutes) || 0,
    min_duration_minutes: Number(form.min_duration_minutes) || 0,
    session_name: form.session_name,
    type_order: JSON.stringify(form.type_order),
    max_attempts: Number(form.max_attempts) || 0,
    passing_grade: Number(form.passing_grade) || 0,
    target_religion: form.target_religion,
    scoring_system: form.scoring_system,
    irt_scale: form.irt_scale,
    target_type: form.target_type,
    bank_ids: form.bank_ids.map(Number),
    group_ids: form.target_type === 'student' ? [] : form.group_ids.map(Number),
    student_ids: form.target_type === 'student' ? form.students.map((s) => Number(s.id)) : [],
  };
  for (const f of FLAGS) body[f.key] = Boolean(form[f.key]);
  return body;
}

/** Moves the item at index `from` by `step` places (−1 up, +1 down); returns a new list. */
export function moveItem(list, from, step) {
  const to = from + step;
  if (from < 0 || from >= list.length || to < 0 || to >= list.length) return [...list];
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

/** The history refusal of a delete, which a forced delete may overrule. */
export function needsForce(message) {
  return /Hapus Paksa|Force Delete/i.test(String(message || ''));
}

/** Voided items of a schedule keyed by question id. */
export function voidedMap(text) {
  const out = new Map();
  try {
    const list = JSON.parse(text || '[]');
    if (Array.isArray(list)) for (const item of list) if (item && item.question_id) out.set(Number(item.question_id), item);
  } catch {
    // an unreadable list shows nothing voided
  }
  return out;
}

/** Questions grouped by bank, in the order of first appearance. */
export function questionsByBank(questions) {
  const groups = new Map();
  for (const q of questions) {
    const key = q.bank_id;
    if (!groups.has(key)) groups.set(key, { bank_id: key, title: q.bank?.title || `Bank #${key}`, questions: [] });
    groups.get(key).questions.push(q);
  }
  return [...groups.values()];
}

/** Question text without tags, cut for a list line. */
export function plainText(html, max = 140) {
  const text = String(html || '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/\s+/g, ' ')
    .trim();
  return text.length > max ? `${text.slice(0, max - 1)}…` : text;
}
