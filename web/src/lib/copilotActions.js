// The assistant's actions in the words of the screen: the subtitle of an
// action card names what was done, not the action's key ("refresh_token"),
// and a refusal that the server words in English reads in Indonesian.

const LABELS = Object.freeze({
  create_bank: 'Buat Bank Soal',
  create_subject: 'Buat Mata Pelajaran',
  create_level: 'Buat Tingkat',
  create_program: 'Buat Jurusan',
  create_group: 'Buat Kelas/Rombel',
  create_schedule: 'Buat Jadwal Ujian',
  generate_questions: 'Buat Soal dengan AI',
  reset_student_session: 'Reset Sesi Siswa',
  reset_blocked_all: 'Reset Semua Sesi Terblokir',
  extend_time: 'Tambah Waktu Ujian',
  force_finish_student: 'Selesaikan Ujian Siswa',
  force_finish_all: 'Selesaikan Semua Ujian',
  refresh_token: 'Perbarui Token Ujian',
  get_active_summary: 'Ringkasan Ujian Berlangsung',
});

/** The card subtitle of an action key; an unknown key is shown as its words. */
export function actionLabel(action) {
  const key = String(action || '').trim();
  return LABELS[key] || key.replace(/_/g, ' ');
}

// Messages of an action result that the server sends in English.
const MESSAGES = Object.freeze({
  'access denied': 'Anda tidak memiliki hak akses untuk menjalankan aksi ini.',
});

/** The message of an action card as the screen shows it. */
export function actionMessage(result) {
  const message = String(result?.message ?? '');
  return MESSAGES[message.trim().toLowerCase()] || message;
}
