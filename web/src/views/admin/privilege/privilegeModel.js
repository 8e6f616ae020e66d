// The privilege grid: which keys the editor offers (the built-in ones plus
// `users`), their Indonesian names, and the map each role's column saves.
// A column shows what the role really gets, with the client's own privilege
// test, so a key missing from the stored map shows the flag of its screen.

import { hasPrivilege } from '../../../lib/privilege.js';

export const PRIVILEGE_SECTIONS = Object.freeze([
  {
    id: 'data',
    label: 'Data Master',
    keys: [
      ['students', 'Data Siswa'],
      ['classes', 'Kelas, Tingkat & Jurusan'],
      ['subjects', 'Mata Pelajaran'],
      ['institution', 'Profil Institusi'],
    ],
  },
  {
    id: 'soal',
    label: 'Bank Soal',
    keys: [
      ['banks', 'Bank Soal'],
      ['banks.create_edit', 'Buat & ubah bank soal'],
      ['banks.export_archive', 'Ekspor arsip bank soal'],
      ['banks.import_archive', 'Impor arsip bank soal'],
      ['banks.mix', 'Bank soal campuran'],
      ['ai_generator', 'Generator Soal AI'],
    ],
  },
  {
    id: 'ujian',
    label: 'Pelaksanaan Ujian',
    keys: [
      ['events', 'Acara Ujian, Ruang & Cetak Kartu'],
      ['schedules', 'Jadwal Ujian'],
      ['schedules.manage', 'Buat & ubah jadwal'],
      ['schedules.delete', 'Hapus jadwal'],
      ['monitoring', 'Monitoring Ujian'],
      ['monitoring.live_score', 'Lihat skor langsung (live score)'],
      ['monitoring.reset_session', 'Reset sesi peserta'],
      ['monitoring.extend_time', 'Tambah waktu ujian'],
      ['monitoring.force_stop', 'Hentikan ujian peserta'],
      ['monitoring.broadcast', 'Kirim pesan siaran'],
      ['monitoring.void_question', 'Anulir soal'],
    ],
  },
  {
    id: 'hasil',
    label: 'Hasil & Analisis',
    keys: [
      ['analytics', 'Hasil & Analisis'],
      ['analytics.view_results', 'Lihat hasil ujian'],
      ['analytics.grading', 'Penilaian esai'],
      ['analytics.item_analysis', 'Analisis butir soal'],
      ['ledger', 'Leger Nilai'],
      ['ledger.export', 'Ekspor leger'],
      ['remedial', 'Remedial'],
    ],
  },
  {
    id: 'sistem',
    label: 'Sistem',
    keys: [
      ['users', 'Manajemen Pengguna (akun staf)'],
      ['settings', 'Pengaturan, Hak Akses & Backup'],
    ],
  },
]);

export const PRIVILEGE_KEYS = Object.freeze(PRIVILEGE_SECTIONS.flatMap((s) => s.keys.map(([k]) => k)));

/** The Indonesian name of a privilege key ('' when the grid does not know it). */
export function privilegeName(key) {
  for (const s of PRIVILEGE_SECTIONS) for (const [k, label] of s.keys) if (k === key) return label;
  return '';
}

export const ROLE_NAMES = Object.freeze({ guru: 'Guru', operator: 'Operator' });

/** The screen part of a dotted key ("banks" of "banks.mix"), or '' for a screen key. */
export function parentKey(key) {
  const dot = key.indexOf('.');
  return dot > 0 ? key.slice(0, dot) : '';
}

/** Roles shown as columns: every role of the listing except "admin" (always allowed). */
export function gridRoles(maps) {
  const roles = Object.keys(maps || {}).filter((r) => r !== 'admin');
  const rank = (r) => (r === 'guru' ? 0 : r === 'operator' ? 1 : 2);
  return roles.sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

/** { role: { key: boolean } } for every grid key, as the role gets it now. */
export function gridValues(maps) {
  const out = {};
  for (const role of gridRoles(maps)) {
    const map = maps[role] || {};
    out[role] = Object.fromEntries(PRIVILEGE_KEYS.map((k) => [k, hasPrivilege({ role }, map, k)]));
  }
  return out;
}

/** Roles whose column differs from what was loaded. */
export function changedRoles(loaded, current) {
  return Object.keys(current || {}).filter((role) => PRIVILEGE_KEYS.some((k) => Boolean(current[role]?.[k]) !== Boolean(loaded?.[role]?.[k])));
}

/**
 * The map saved for a role: the stored map replaces the earlier one as a whole,
 * so keys the grid does not show are carried over as they were, and every grid
 * key is written with the column's value.
 */
export function configFor(storedMap, column) {
  const out = {};
  for (const [k, v] of Object.entries(storedMap || {})) if (typeof v === 'boolean') out[k] = v;
  for (const k of PRIVILEGE_KEYS) out[k] = Boolean(column?.[k]);
  return out;
}
