// What the backup panel shows and checks: the modules of a download, the
// reset scopes in plain words, the counters of a restore.

export const BACKUP_MODULES = Object.freeze([
  {
    id: 'all',
    label: 'Semua data',
    hint: 'Seluruh database beserta semua file unggahan: media bank soal, logo dan tanda tangan sekolah, foto siswa, foto profil dan gambar branding. Pilih ini sebelum semester baru, pembaruan, atau pindah komputer.',
  },
  { id: 'master_data', label: 'Data master', hint: 'Sekolah, jenjang, jurusan, ruang, mapel, kelas, akun staf, siswa, pengaturan dan hak akses.' },
  { id: 'cbt_core', label: 'Bank soal', hint: 'Bank soal, wacana, soal, pilihan jawaban dan hak akses bank, beserta file medianya.' },
  { id: 'logistics', label: 'Logistik ujian', hint: 'Kegiatan ujian, sesi, jadwal, penempatan ruang dan rentang penilaian.' },
  { id: 'evaluation', label: 'Hasil ujian', hint: 'Peserta, sesi ujian siswa beserta jawabannya, dan catatan pelanggaran.' },
]);

export const RESET_SCOPES = Object.freeze([
  {
    id: 'exam_transactions',
    label: 'Riwayat ujian',
    hint: 'Menghapus kegiatan ujian, jadwal, sesi dan jawaban siswa, pelanggaran, serta ruang ujian. Bank soal, siswa, akun staf dan pengaturan tetap.',
  },
  {
    id: 'exam_and_banks',
    label: 'Riwayat ujian dan bank soal',
    hint: 'Semua yang dihapus “Riwayat ujian”, ditambah seluruh bank soal dan file medianya. Siswa, akun staf dan pengaturan tetap.',
  },
  {
    id: 'factory_reset',
    label: 'Reset pabrik',
    hint: 'Menghapus SEMUA data: siswa, akun staf (termasuk akun Anda), pengaturan dan semua file unggahan. Server kembali seperti baru dipasang dengan akun administrator bawaan. Anda akan keluar setelah selesai.',
  },
]);

export const RESET_CONFIRM_TEXT = 'PWUWH LELP RTZ XTMLTPWW';

// The server counts a wrong password here as a failed login of the account:
// after five in a row, login and reset of this account wait a while.
export const RESET_PASSWORD_HINT =
  'Password yang salah di sini dihitung sebagai percobaan login yang gagal untuk akun Anda. Setelah beberapa kali salah, login dan reset dengan akun ini ditahan sementara.';

// Where the server writes a reset's emergency snapshot, under its working folder.
export const SNAPSHOT_FOLDER = 'storage/backups/snapshots';

// What the screen says after a restore (the counters follow below it).
export const RESTORE_DONE = 'Cadangan berhasil dipulihkan.';

/** Field errors of the reset form (empty when it may be sent). */
export function resetErrors(form) {
  const errors = {};
  if (!RESET_SCOPES.some((s) => s.id === form.scope)) errors.scope = 'Pilih cakupan reset.';
  if (String(form.confirm_text || '').trim() !== RESET_CONFIRM_TEXT) errors.confirm_text = `Ketik persis: ${RESET_CONFIRM_TEXT}`;
  if (!form.password) errors.password = 'Password akun Anda wajib diisi.';
  return errors;
}

/** The counters of a restore as rows for the screen, in a fixed order. */
export function restoreRows(result) {
  const r = result || {};
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  return [
    { id: 'master_data', label: 'Data master', count: n(r.master_data) },
    { id: 'cbt_core', label: 'Bank soal', count: n(r.cbt_core) },
    { id: 'logistics', label: 'Logistik ujian', count: n(r.logistics) },
    { id: 'evaluation', label: 'Hasil ujian', count: n(r.evaluation) },
    { id: 'media_files', label: 'File unggahan (media soal, logo, foto)', count: n(r.media_files) },
  ];
}

const count = (v) => (Number.isFinite(Number(v)) ? Math.max(0, Math.floor(Number(v))) : 0);
const num = (v) => v.toLocaleString('id-ID');

/** What a restore replaces (or would replace) that the database holds, as rows for the screen. */
export function replacedRows(result) {
  const r = result?.replaced || {};
  return [
    { id: 'exam_sessions', label: 'Sesi ujian yang di database lebih baru', count: count(r.exam_sessions) },
    { id: 'answers', label: 'Jawaban tersimpan yang diganti isi file', count: count(r.answers) },
    { id: 'finished_sessions', label: 'Sesi selesai yang kembali belum selesai', count: count(r.finished_sessions) },
    { id: 'settings', label: 'Pengaturan yang nilainya berubah', count: count(r.settings) },
  ];
}

/** The sentence naming what a restore replaces ('' when it replaces none of it). */
export function replacedText(result) {
  const [sessions, answers, finished, settings] = replacedRows(result).map((r) => r.count);
  const parts = [];
  if (sessions) {
    const inner = [];
    if (answers) inner.push(`${num(answers)} jawaban tersimpan diganti isi file`);
    if (finished) inner.push(`${num(finished)} sesi selesai kembali belum selesai`);
    parts.push(`${num(sessions)} sesi ujian yang di database lebih baru daripada di file${inner.length ? ` (${inner.join(', ')})` : ''}`);
  }
  if (settings) parts.push(`${num(settings)} pengaturan`);
  return parts.join(' dan ');
}

/**
 * The uploaded files the restored data names but that neither the file nor
 * the server holds (an older backup carries no logos or photos):
 * { total, files: [{ what, path }], more } with the files the server listed.
 */
export function missingFiles(result) {
  const m = result?.missing_files || {};
  const files = Array.isArray(m.files) ? m.files.map((f) => ({ what: String(f?.what ?? ''), path: String(f?.path ?? '') })) : [];
  const total = Math.max(count(m.total), files.length);
  return { total, files, more: total - files.length };
}

/** The sentence naming what a restore lacks ('' when it lacks nothing). */
export function missingText(result) {
  const { total } = missingFiles(result);
  if (!total) return '';
  return `${num(total)} file unggahan yang disebut data di dalamnya (misalnya logo sekolah, tanda tangan atau foto siswa) tidak ada di file ini maupun di server; gambar itu akan tampil kosong sampai diunggah ulang.`;
}

/**
 * The confirmation of a restore from the server's look at the file (the
 * preview's result): what it will replace, the hold of running exams, the
 * emergency snapshot written first.
 */
export function restoreConfirmation(preview) {
  const replaced = replacedText(preview);
  const what = replaced
    ? `File ini akan menimpa ${replaced}.`
    : 'Tidak ada sesi ujian, jawaban, atau pengaturan di database yang lebih baru daripada isi file ini.';
  return {
    title: 'Pulihkan cadangan?',
    message: `Data di dalam file cadangan menimpa data dengan ID yang sama. ${what}${missingText(preview) ? ` ${missingText(preview)}` : ''} Ujian yang sedang berjalan ditahan selama pemulihan. Sebelum menulis, server menyimpan cadangan darurat seluruh data di folder ${SNAPSHOT_FOLDER}.`,
    confirmText: 'Pulihkan',
    danger: true,
  };
}

/**
 * An error text when no file is chosen, else ''. The name is not judged: the
 * server reads any file as a backup archive and says when it is not one.
 */
export function backupFileError(file) {
  if (!file) return 'Pilih file cadangan (.zorva / .zip).';
  return '';
}
