// Pure helpers of the exam-event screens and the printouts: dates, the six
// allocation strategies and the fields each reads, generated room names, and
// the grouping of print data into pages.

/** "2026-01-05T00:00:00Z" → "2026-01-05" (the date the server stores). */
export function dateInput(value) {
  const s = String(value || '');
  return /^\d{4}-\d{2}-\d{2}/.test(s) && !s.startsWith('0001-') ? s.slice(0, 10) : '';
}

/** "2026-01-05" → "2026-01-05T00:00:00Z": the calendar date, as an RFC 3339 date-time. */
export function dateToApi(date) {
  return date ? `${date}T00:00:00Z` : '';
}

const MONTHS = ['Januari', 'Februari', 'Maret', 'April', 'Mei', 'Juni', 'Juli', 'Agustus', 'September', 'Oktober', 'November', 'Desember'];

/** "2026-01-05" → "5 Januari 2026"; "" for no date. */
export function formatDate(value) {
  const d = dateInput(value);
  if (!d) return '';
  const [y, m, day] = d.split('-').map(Number);
  return `${day} ${MONTHS[m - 1]} ${y}`;
}

export function formatDateRange(start, end) {
  const a = formatDate(start);
  const b = formatDate(end);
  if (!a) return b;
  if (!b || a === b) return a;
  return `${a} – ${b}`;
}

/** "07:30:00" → "07:30"; other texts as they are. */
export function timeLabel(value) {
  const s = String(value || '');
  return /^\d{2}:\d{2}:\d{2}$/.test(s) ? s.slice(0, 5) : s;
}

// The request fields each strategy reads besides event, levels and classes.
export const STRATEGIES = Object.freeze([
  {
    value: 'serial',
    label: 'Urut per kelas',
    description: 'Siswa diurutkan per kelas lalu nama, mengisi ruang yang dipilih kursi demi kursi.',
    fields: ['room_ids'],
  },
  {
    value: 'random_global',
    label: 'Acak semua',
    description: 'Semua siswa diacak lalu mengisi ruang yang dipilih.',
    fields: ['room_ids'],
  },
  {
    value: 'cross_grade',
    label: 'Silang kelas',
    description: 'Kursi berselang-seling antar kelas selama kelas masih ada.',
    fields: ['room_ids'],
  },
  {
    value: 'auto_classroom',
    label: 'Ruang per kelas',
    description: 'Setiap kelas mendapat ruang sendiri bernama seperti kelasnya; ruang yang belum ada dibuat.',
    fields: ['room_prefix', 'display_columns', 'room_capacity'],
  },
  {
    value: 'from_student_profile',
    label: 'Sesuai profil siswa',
    description: 'Ruang dan sesi mengikuti isian ruang dan sesi pada data siswa; yang belum ada dibuat.',
    fields: ['display_columns', 'room_capacity'],
  },
  {
    value: 'paired_cross',
    label: 'Campur berpasangan',
    description: 'Setiap kelas dibagi lalu dicampur dengan kelas lain (antar tingkat bila ada) dalam ruang bersama.',
    fields: ['room_ids', 'room_prefix', 'display_columns', 'room_capacity', 'seating_pattern'],
  },
]);

export function strategyReads(strategy, field) {
  return Boolean(STRATEGIES.find((s) => s.value === strategy)?.fields.includes(field));
}

/**
 * The body of a run: only what the chosen strategy reads. form: { strategy,
 * level_ids, group_ids, room_ids, room_prefix, display_columns, room_capacity,
 * seating_pattern }.
 */
export function generateBody(eventId, form) {
  const body = { event_id: Number(eventId), strategy: form.strategy };
  const ids = (list) => (list || []).map(Number).filter((n) => Number.isInteger(n) && n > 0);
  if (ids(form.group_ids).length) body.group_ids = ids(form.group_ids);
  else if (ids(form.level_ids).length) body.level_ids = ids(form.level_ids);
  const reads = (f) => strategyReads(form.strategy, f);
  if (reads('room_ids') && ids(form.room_ids).length) body.room_ids = ids(form.room_ids);
  if (reads('room_prefix') && String(form.room_prefix || '').trim()) {
    body.use_room_prefix = true;
    body.room_prefix = String(form.room_prefix).trim();
  }
  const whole = (v) => (Number.isInteger(Number(v)) && Number(v) > 0 ? Number(v) : 0);
  if (reads('display_columns') && whole(form.display_columns)) body.display_columns = whole(form.display_columns);
  if (reads('room_capacity') && whole(form.room_capacity)) body.room_capacity = whole(form.room_capacity);
  if (reads('seating_pattern') && form.seating_pattern) body.seating_pattern = form.seating_pattern;
  return body;
}

/**
 * Rooms made at once: `count` rooms named "<namePrefix> 01".. and coded
 * "<codePrefix>01".., numbered from `start`, two digits at least.
 */
export function generatedRooms({ eventId, count, namePrefix = 'Ruang', codePrefix = 'R-', start = 1, capacity = 0, columns = 0 }) {
  const n = Math.max(0, Math.min(200, Math.floor(Number(count) || 0)));
  const first = Math.max(1, Math.floor(Number(start) || 1));
  const width = Math.max(2, String(first + n - 1).length);
  const out = [];
  for (let i = 0; i < n; i++) {
    const num = String(first + i).padStart(width, '0');
    out.push({
      event_id: Number(eventId),
      name: `${String(namePrefix).trim()} ${num}`.trim(),
      code: `${String(codePrefix).trimStart()}${num}`.toUpperCase().replace(/\s+/g, '-'),
      capacity: Math.max(0, Math.floor(Number(capacity) || 0)),
      display_columns: Math.max(0, Math.floor(Number(columns) || 0)),
      is_active: true,
    });
  }
  return out;
}

export const PRINT_TYPES = Object.freeze({
  cards: { title: 'Kartu Peserta Ujian', bySlot: false },
  labels: { title: 'Label Meja Peserta', bySlot: false },
  attendance: { title: 'Daftar Hadir Peserta', bySlot: true },
  report: { title: 'Berita Acara Pelaksanaan Ujian', bySlot: true },
  layout: { title: 'Denah Tempat Duduk', bySlot: true },
});

/**
 * Print rows (already ordered by room, time slot, seat) as pages: one per
 * room and time slot, in the order they come.
 */
export function pagesOf(rows) {
  const pages = [];
  let current = null;
  for (const row of rows || []) {
    const key = `${row.room_id}/${row.session_id}`;
    if (!current || current.key !== key) {
      current = { key, room: row.room || { id: row.room_id }, session: row.session || { id: row.session_id }, rows: [] };
      pages.push(current);
    }
    current.rows.push(row);
  }
  return pages;
}

/**
 * The seat grid of a room: rows of `columns` cells (5 when not above 0),
 * seats 1..capacity (and any seat number beyond it that is taken), each with
 * the allocation sitting there or null.
 */
export function seatGrid(room, rows) {
  const columns = Number(room?.display_columns) > 0 ? Number(room.display_columns) : 5;
  const bySeat = new Map((rows || []).map((r) => [Number(r.seat_number), r]));
  const highest = Math.max(Number(room?.capacity) || 0, ...bySeat.keys(), 0);
  const grid = [];
  for (let start = 1; start <= highest; start += columns) {
    const line = [];
    for (let seat = start; seat < start + columns; seat++) {
      line.push(seat <= highest ? { seat, allocation: bySeat.get(seat) || null } : null);
    }
    grid.push(line);
  }
  return { columns, grid };
}

/** The class shown for a student: the class name, else the level's. */
export function classOf(student) {
  return student?.group?.name || student?.level?.name || '-';
}

/**
 * The exam numbers of a page's participants as ranges, for the exam report:
 * numbers that differ only in their last digits and follow each other
 * ("251001", "251002", "251003") make one range "251001 s.d. 251003"; two in
 * a row are named both, any other alone. Only the page's own numbers are
 * named, so the ranges of two rooms never overlap, however the seats were
 * given. In order: the text before the last digits, then the number.
 */
export function examNumberRanges(rows) {
  const parsed = [...new Set((rows || []).map((r) => String(r?.exam_number ?? '').trim()).filter(Boolean))].map((text) => {
    const m = /^(.*?)(\d+)$/.exec(text);
    return m ? { text, prefix: m[1], width: m[2].length, value: BigInt(m[2]) } : { text, prefix: text, width: 0, value: null };
  });
  parsed.sort((a, b) => {
    if (a.prefix !== b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (a.value === null || b.value === null) return 0;
    if (a.value !== b.value) return a.value < b.value ? -1 : 1;
    return a.width - b.width;
  });
  const runs = [];
  for (const p of parsed) {
    const last = runs[runs.length - 1];
    const prev = last?.[last.length - 1];
    const follows = prev && p.value !== null && prev.value !== null && prev.prefix === p.prefix && prev.width === p.width && p.value === prev.value + 1n;
    if (follows) last.push(p);
    else runs.push([p]);
  }
  const out = [];
  for (const run of runs) {
    if (run.length >= 3) out.push(`${run[0].text} s.d. ${run[run.length - 1].text}`);
    else for (const p of run) out.push(p.text);
  }
  return out;
}
