// Help articles 12 to 19: exam schedules, sessions and monitoring.

#include "internal/database/help_articles.h"

namespace database {

// Returns the eight articles on exam schedules, sessions and monitoring by value.
// BuiltinHelpArticles places them after the master-data group and before analytics, which makes
// them the twelfth to nineteenth entries. All but one use the jadwal_ujian category; the live
// monitoring article uses monitoring. The count matters beyond this file: the header numbers every
// group and states a total of 37, so an article added here shifts the numbers of each later group.
std::vector<HelpArticle> getExamCbtKnowledge() {
  // The bodies quote setting names, defaults and code values such as irt_1pl, utbk_800, anbk_1000,
  // drop, bonus, all_valid, the seat allocation strategy keys and the session statuses
  // not_started, ongoing, finished and blocked. These are literal text and are not read from the
  // code that defines those values, so they must be changed by hand whenever those values change.
  // Tables use Markdown pipe syntax inside the raw strings. Keywords stay lowercase and are
  // separated by blanks, and page tags are separated by commas with no blanks, in the forms the
  // header gives.
  return {
      {"jadwal_ujian", "Membuat Jadwal Ujian Baru",
       R"MD(# Membuat Jadwal Ujian

## Langkah-langkah
1. Buka menu **Jadwal Ujian** lalu klik **Buat Jadwal**.
2. Isi **Judul**, **Waktu Mulai** dan **Waktu Selesai** (jendela ujian), serta **Durasi** dalam menit.
3. Pilih **Bank Soal** yang dipakai dan **Kelas** peserta.
4. Atur pilihan ujian, lalu simpan.
5. Aktifkan jadwal agar dapat dikerjakan siswa.

## Pilihan penting
| Pilihan | Keterangan |
|---|---|
| Acak Soal / Acak Opsi | Urutan soal dan opsi berbeda untuk tiap siswa. |
| Tampilkan Hasil / Pembahasan | Siswa melihat nilai dan pembahasan setelah selesai. |
| Gunakan Token | Siswa harus memasukkan token ujian. |
| Wajib Kode Pengawas | Siswa butuh kode dari pengawas untuk menyelesaikan ujian. |
| Batas Waktu Ketat | Ujian tidak dapat dimulai setelah waktu selesai. |
| Wajib Jawab Semua | Ujian baru dapat diselesaikan bila semua soal terjawab. |
| Maksimal Percobaan | Jumlah kesempatan mengerjakan (bawaan 1). |
| KKM | Nilai ketuntasan (bawaan 75). |
| Filter Agama | Untuk ujian agama; kosongkan agar berlaku untuk semua. |
| Sistem Penilaian | Klasik atau IRT (1PL, 2PL, 3PL). |
)MD",
       "jadwal ujian buat baru tanggal waktu durasi bank soal passing grade konfigurasi", "schedule,jadwal,ujian"},

      {"jadwal_ujian", "Sistem Penskoran Psikometrik Item Response Theory (IRT 1PL, 2PL, 3PL)",
       R"MD(# Penskoran Item Response Theory (IRT)

IRT menilai kemampuan siswa (theta) dengan memperhitungkan karakteristik setiap butir soal, seperti pada UTBK/SNBT dan AKM.

## Model
| Model | Parameter butir |
|---|---|
| `irt_1pl` (Rasch) | tingkat kesukaran |
| `irt_2pl` | kesukaran dan daya beda |
| `irt_3pl` | kesukaran, daya beda, dan tebakan semu |

## Skala nilai
- `standard_100`: skala 0 sampai 100
- `utbk_800`: skala ala UTBK
- `anbk_1000`: skala ala ANBK

## Cara memakai
1. Pilih **Sistem Penilaian** IRT dan skalanya pada jadwal ujian.
2. Setelah ujian selesai, buka hasil ujian dan klik **Hitung Ulang Nilai**.
3. Nilai IRT dan laporan butir muncul setelah hitung ulang. Saat siswa selesai, nilai awal tetap dihitung secara klasik.

## Catatan
IRT membutuhkan cukup banyak peserta agar estimasi parameter stabil.
)MD",
       "irt item response theory rasch 1pl 2pl 3pl utbk snbt akm psikometrik scoring theta kemampuan",
       "schedule,jadwal,irt,scoring,psikometrik"},

      {"jadwal_ujian", "Manajemen Anulir Soal & Kalkulasi Ulang Nilai Otomatis",
       R"MD(# Anulir Soal dan Hitung Ulang Nilai

Bila ada soal yang keliru (kunci salah, soal cacat), soal dapat **dianulir** pada jadwal ujian tanpa mengubah bank soal.

## Kebijakan anulir
| Kebijakan | Pengaruh |
|---|---|
| `drop` | Soal dikeluarkan dari perhitungan nilai. |
| `bonus` | Semua siswa mendapat nilai penuh untuk soal tersebut. |
| `all_valid` | Semua jawaban dianggap benar bagi siswa yang menjawab. |

## Langkah-langkah
1. Buka jadwal ujian, lalu pilih soal yang ingin dianulir.
2. Pilih kebijakan dan tulis alasannya.
3. Simpan. Nilai semua sesi yang sudah selesai **dihitung ulang otomatis**.

## Membatalkan anulir
Pulihkan soal dari daftar anulir; nilai kembali dihitung ulang otomatis.
)MD",
       "anulir soal void question recalculate hitung ulang nilai bonus drop item cacat keliru kunci",
       "schedule,monitoring,anulir,void,rescore"},

      {"jadwal_ujian", "Fitur Image Lightbox: Zoom, Pan, dan Putar Gambar",
       R"MD(# Lightbox Gambar

Gambar pada soal, opsi, dan wacana dapat diperbesar agar detailnya terbaca.

## Cara memakai
- **Buka**: klik atau sentuh gambar.
- **Zoom**: gunakan tombol +/- , roda mouse, atau cubit (pinch) di layar sentuh.
- **Geser (pan)**: tarik gambar saat diperbesar.
- **Putar**: gunakan tombol putar untuk gambar yang miring.
- **Tutup**: klik tombol tutup atau area di luar gambar.

## Tips untuk guru
Gunakan gambar beresolusi cukup (misalnya lebar 1000 piksel) agar tetap tajam saat diperbesar.
)MD",
       "lightbox zoom pan rotate geser perbesar gambar wacana foto diagram sentuh mobile",
       "exam,lightbox,zoom,image,gambar"},

      {"jadwal_ujian", "Konfigurasi Token Ujian",
       R"MD(# Token Ujian

Token adalah kode 6 karakter yang harus dimasukkan siswa saat memulai ujian pada jadwal yang memakai token.

## Cara kerja
- Satu token aktif berlaku untuk seluruh jadwal yang memakai token.
- Token terdiri dari huruf kapital dan angka tanpa karakter yang mudah tertukar (I, L, O, 0, 1).
- Masa berlaku token diatur pada pengaturan **Masa Berlaku Token (Menit)**, bawaan 15 menit.

## Memperbarui token
1. Buka menu **Monitoring**.
2. Admin menekan **Refresh Token** untuk membuat token baru.
3. Umumkan token baru kepada peserta.

## Tips keamanan
Bagikan token hanya di dalam ruang ujian, sesaat sebelum ujian dimulai.
)MD",
       "token ujian kode akses otomatis statis generate interval menit keamanan", "schedule,jadwal,token,keamanan"},

      {"jadwal_ujian", "Manajemen Sesi dan Alokasi Ruang Ujian",
       R"MD(# Sesi dan Alokasi Ruang Ujian

## Acara ujian (event)
Acara ujian mengelompokkan ruang, sesi waktu, alokasi kursi, dan jadwal, misalnya "PAS Ganjil 2025".

## Sesi waktu
Setiap acara memiliki sesi, misalnya "Sesi 1" pukul 07:30 sampai 09:30.

## Strategi alokasi
| Strategi | Keterangan |
|---|---|
| `serial` | Siswa satu kelas duduk berurutan sesuai nama. |
| `random_global` | Semua siswa diacak. |
| `cross_grade` | Siswa dari kelas berbeda duduk bersebelahan (silang). |
| `paired_cross` | Dua kelompok dipasangkan silang dalam satu ruang. |
| `auto_classroom` | Ruang dibuat otomatis per kelas. |
| `from_student_profile` | Memakai ruang dan sesi dari data siswa. |

## Langkah-langkah
1. Buat acara ujian, lalu tambahkan sesi dan ruangan.
2. Pilih level/kelas peserta dan strategi, lalu klik **Generate**.
3. Cetak kartu ujian, daftar hadir, dan denah tempat duduk dari hasil alokasi.
)MD",
       "sesi ruangan alokasi jadwal pembagian peserta ruang kelompok silang berpasangan paired cross ganjil genap",
       "schedule,jadwal,sesi,ruangan,alokasi,event"},

      {"monitoring", "Monitoring Ujian Real-time (Command Center)",
       R"MD(# Monitoring Ujian Real-time

Halaman **Monitoring** menampilkan status setiap peserta selama ujian berlangsung.

## Status peserta
| Status | Arti |
|---|---|
| not_started | Belum mulai. |
| ongoing | Sedang mengerjakan. |
| finished | Sudah selesai. |
| blocked | Diblokir (misalnya karena pelanggaran). |

## Tindakan pengawas
- **Blokir / Buka Blokir** sesi siswa.
- **Reset Perangkat**: melepas ikatan sesi dengan perangkat lama.
- **Reset Sesi**: membuka kembali sesi; pilih apakah jawaban dihapus atau tetap disimpan.
- **Hentikan Paksa**: menyelesaikan sesi dan menilainya.
- **Tambah Waktu** untuk satu siswa atau semua peserta aktif.
- **Kirim Pesan** (broadcast) ke layar ujian siswa.

## Live score
Bila diaktifkan, nilai sementara peserta dapat dipantau langsung.
)MD",
       "monitoring ujian realtime live pantau status siswa berlangsung pengawas", "monitoring,exam,live,pengawas"},

      {"jadwal_ujian", "Jadwal Remedial: Membuat Ulang Ujian untuk Siswa di Bawah KKM",
       R"MD(# Jadwal Remedial

Jadwal remedial dibuat untuk siswa yang nilainya di bawah KKM.

## Langkah-langkah
1. Buka hasil ujian dari jadwal asal.
2. Klik **Buat Remedial**.
3. Atur waktu mulai dan selesai, serta bank soal yang dipakai (boleh sama atau berbeda).
4. Sistem mendaftarkan siswa yang **belum tuntas** sebagai peserta jadwal remedial.

## Tips
- Gunakan bank soal yang setara (soal paralel) agar remedial adil. Fitur **Varian Soal AI** dapat membantu.
- Nilai remedial tercatat terpisah dan dapat dilihat di rekap nilai.
)MD",
       "remedial jadwal buat ulang kkm tidak tuntas siswa gagal perbaikan", "schedule,jadwal,remedial,kkm"},
  };
}

}  // namespace database
