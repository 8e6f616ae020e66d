// The assistant's actions in the words of the screen: the subtitle of an
// action card names what was done, not the action's key ("refresh_token").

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
