// Student form and import helpers: what a create or an update sends, and how
// the import and photo-archive answers are read.

// As the server stores them; it reads the other spellings (Budha, Konghucu, Kong Hu Cu) as these.
export const RELIGIONS = Object.freeze(['Islam', 'Kristen', 'Katolik', 'Hindu', 'Buddha', 'Khonghucu']);

import { passwordTooLong } from '../../../lib/credentials.js';

/** The server's one password rule for students: 6 characters at least, 72 bytes at most. */
export const PASSWORD_MIN_CHARS = 6;

/**
 * '' when the password may be saved, else the sentence the form shows. The
 * password a student already holds (`held`) is always kept, whatever its
 * length: only a new one is checked.
 */
export function passwordProblem(password, held = '') {
  const p = String(password ?? '');
  if (held && p === held) return '';
  const chars = [...p].length;
  if (chars < PASSWORD_MIN_CHARS) return `Password minimal ${PASSWORD_MIN_CHARS} karakter (terisi ${chars}).`;
  return passwordTooLong(p);
}

export const STATUS_LABELS = Object.freeze({ active: 'Aktif', blocked: 'Diblokir' });

export function emptyStudentForm() {
  return {
    student_id: '',
    name: '',
    password: '',
    level_id: '',
    group_id: '',
    program_id: '',
    session_name: '',
    room_name: '',
    religion: '',
    status: 'active',
  };
}

/** The form filled from a student of the list (StudentResponse). */
export function formFromStudent(s) {
  return {
    student_id: s.student_id ?? '',
    name: s.name ?? '',
    password: s.password_plain ?? '',
    level_id: s.level_id ?? '',
    group_id: s.group_id ?? '',
    // The list shows the class's program when the student has none of its own;
    // the form keeps what the list gives, so saving does not lose it.
    program_id: s.program_id ?? '',
    session_name: s.session_name ?? '',
    room_name: s.room_name ?? '',
    religion: s.religion ?? '',
    status: s.status || 'active',
  };
}

const id = (v) => (v === '' || v === null || v === undefined ? 0 : Number(v));

/** Body of a create: required fields always, optional ones only when filled. */
export function createPayload(form) {
  const body = {
    student_id: form.student_id.trim(),
    name: form.name.trim(),
    password: form.password,
    level_id: id(form.level_id),
    group_id: id(form.group_id),
  };
  if (id(form.program_id)) body.program_id = id(form.program_id);
  for (const k of ['session_name', 'room_name', 'religion']) if (String(form[k] ?? '').trim()) body[k] = String(form[k]).trim();
  return body;
}

/**
 * Body of an update. The server writes religion always (so it is always
 * sent), clears the program on 0, and rewrites both password columns when a
 * password is sent: it is sent only when it was changed.
 */
export function updatePayload(form, originalPassword) {
  const body = {
    student_id: form.student_id.trim(),
    name: form.name.trim(),
    level_id: id(form.level_id),
    group_id: id(form.group_id),
    program_id: id(form.program_id),
    session_name: String(form.session_name ?? '').trim(),
    room_name: String(form.room_name ?? '').trim(),
    religion: String(form.religion ?? '').trim(),
    status: form.status || 'active',
  };
  if (form.password !== '' && form.password !== (originalPassword ?? '')) body.password = form.password;
  return body;
}

/** Classes of a level (all classes when no level is chosen). */
export function groupsOfLevel(groups, levelId) {
  if (!levelId) return groups;
  return groups.filter((g) => String(g.level_id) === String(levelId));
}

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** "12 baru, 3 diperbarui" of an import's taken rows; '' when the server did not split them. */
export function takenSplit(created, updated) {
  if (created === null || updated === null) return '';
  return `${created} baru, ${updated} diperbarui`;
}

/** { taken, created, updated, refused, items } of a student import answer; counts are null when the server gave none. */
export function importOutcome(data) {
  const d = data && typeof data === 'object' ? data : {};
  const rows = Array.isArray(d.refused_rows) ? d.refused_rows : [];
  return {
    taken: num(d.imported),
    created: num(d.created),
    updated: num(d.updated),
    refused: num(d.refused) ?? (rows.length ? rows.length : null),
    items: rows.map((r) => ({ where: r.row ? `Baris ${r.row}` : '', code: r.student_id || '', reason: r.reason || '' })),
    // Rows imported with something to check (an unknown religion).
    notes: (Array.isArray(d.warnings) ? d.warnings : []).map((w) => ({
      where: w.row ? `Baris ${w.row}` : '',
      code: w.student_id || '',
      reason: w.message || '',
    })),
  };
}

/** The same for a photo archive answer. */
export function photoOutcome(data) {
  const d = data && typeof data === 'object' ? data : {};
  const files = Array.isArray(d.refused_files) ? d.refused_files : [];
  return {
    taken: num(d.linked),
    refused: num(d.refused) ?? (files.length ? files.length : null),
    items: files.map((f) => ({ where: f.file || '', code: f.student_id || '', reason: f.reason || '' })),
  };
}
