// What the assistant's result card shows of an action result.
import { isBareRefusal } from '../api/request.js';

export const ACTION_REFUSED = 'Anda tidak memiliki hak akses untuk menjalankan aksi ini. Hubungi administrator bila Anda memerlukannya.';

/** The card's message (Markdown): the server's, or the screen's own sentence for a bare refusal. */
export function cardMessage(result) {
  const message = String(result?.message ?? '');
  return isBareRefusal(message) ? ACTION_REFUSED : message;
}

// The card's subtitle names what was done in the screen's words, not the
// action's key ("refresh_token").
const ACTION_NAMES = Object.freeze({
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

/** The action's name as the card shows it; an unknown key as its words. */
export function cardActionName(result) {
  const key = String(result?.action || '').trim();
  return ACTION_NAMES[key] || key.replace(/_/g, ' ');
}
