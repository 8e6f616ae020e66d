// Help articles 20 to 29: results, analysis, AI features and settings.

#include "internal/database/help_articles.h"

namespace database {

// Builds the ten analytics, grading, AI and settings articles afresh on every call and returns
// them by value. BuiltinHelpArticles appends them after the exam group, so they are the twentieth
// to twenty-ninth entries of the full list. Adding or removing one here changes that span, the
// numbering the header gives each group and the total of 37 it states. The categories used here
// are analitik, remedial_ai, ai_generator and pengaturan. Because the seeding matches rows by
// title, each title must stay distinct from the titles in the other three groups.
std::vector<HelpArticle> getAnalyticsAiSettingsKnowledge() {
  // Each brace list initializes a HelpArticle aggregate in field order: category, title, Markdown
  // content, keywords, page tags. A list with fewer than five strings still compiles and leaves
  // the trailing fields as empty strings. Content sits in R"MD( ... )MD" raw strings, so quotes,
  // backslashes, table pipes and parentheses need no escaping; only the sequence )MD followed by a
  // double quote would end a body early. Each body begins at its level-one heading and ends with a
  // newline, because the closing delimiter sits on a line of its own.
  return {
      {"analitik", "Melihat Hasil & Rekap Nilai Ujian",
       R"MD(# Hasil dan Rekap Nilai Ujian

## Melihat hasil
1. Buka menu **Hasil Ujian** dan pilih jadwal.
2. Tabel menampilkan nilai setiap siswa, status ketuntasan terhadap KKM, dan waktu pengerjaan.
3. Klik nama siswa untuk meninjau jawaban per soal.

## Status ketuntasan
- **Tuntas**: nilai sama dengan atau di atas KKM.
- **Tidak Tuntas**: nilai di bawah KKM.

## Ekspor
- **Excel**: rekap nilai per jadwal.
- **Leger Nilai**: rekap nilai banyak jadwal per siswa dalam satu tabel.
- Halaman hasil juga dapat dicetak dari browser.
)MD",
       "hasil nilai ujian rekap skor kkm tuntas tidak tuntas ekspor pdf excel cetak",
       "analytics,hasil,nilai,rekap,analitik"},

      {"analitik", "Penilaian Essay & Isian Singkat",
       R"MD(# Penilaian Essay dan Isian Singkat

## Penilaian manual
1. Buka menu **Penilaian** dan pilih jadwal.
2. Pilih soal essay, lalu baca jawaban setiap siswa.
3. Isi skor, lalu simpan. Nilai akhir siswa dihitung ulang otomatis.

## Penilaian dengan bantuan AI
1. Klik **Nilai dengan AI** pada soal essay.
2. AI memberi saran skor, umpan balik, poin yang terpenuhi, dan poin yang terlewat.
3. Periksa saran AI dan ubah bila perlu sebelum disimpan.

## Isian singkat
Jawaban isian singkat dicocokkan otomatis dengan kunci jawaban. Tambahkan beberapa variasi kunci bila jawaban dapat ditulis dengan cara berbeda.
)MD",
       "nilai essay isian singkat manual otomatis ai penilaian subjektif koreksi",
       "analytics,grading,penilaian,essay,nilai"},

      {"analitik", "Analisis Butir Soal (Item Analysis)",
       R"MD(# Analisis Butir Soal

Analisis butir menilai kualitas setiap soal berdasarkan jawaban peserta.

## Ukuran yang ditampilkan
| Ukuran | Arti |
|---|---|
| Tingkat kesukaran (p) | Proporsi siswa yang menjawab benar. Mendekati 1 berarti mudah, mendekati 0 berarti sulit. |
| Daya beda | Kemampuan soal membedakan siswa kelompok atas dan bawah. Nilai negatif menandakan soal bermasalah. |
| Distraktor | Persentase pemilih setiap opsi. Opsi yang hampir tidak dipilih kurang berfungsi. |

## Langkah-langkah
1. Buka menu **Analisis Butir** dan pilih jadwal yang sudah selesai.
2. Periksa soal dengan daya beda rendah atau negatif.
3. Perbaiki soal di bank soal, atau anulir soal pada jadwal bila kuncinya keliru.
4. Hasil analisis dapat diekspor ke Excel.
)MD",
       "analisis butir soal item analysis tingkat kesukaran daya beda distraktor statistik",
       "analytics,item-analysis,analisis,soal"},

      {"remedial_ai", "Diagnosa AI & Penerbitan Jadwal Remedial Otomatis",
       R"MD(# Diagnosa AI dan Remedial Otomatis

## Diagnosa ujian
1. Buka hasil jadwal ujian yang sudah selesai.
2. Klik **Diagnosa AI**. AI menganalisis hasil per soal dan per materi.
3. Laporan menampilkan kompetensi atau indikator yang **belum tuntas** dan rekomendasi pembelajaran.

## Paket remedial otomatis
1. Dari laporan diagnosa, klik **Buat Paket Remedial**.
2. AI menyusun soal baru untuk materi yang belum tuntas dan menyimpannya sebagai bank soal baru.
3. Periksa soal, lalu **terbitkan** sebagai jadwal remedial untuk siswa yang belum tuntas.

## Catatan
Fitur ini membutuhkan API key penyedia AI yang aktif (lihat artikel Konfigurasi API Key AI).
)MD",
       "diagnosa ai remedial otomatis analisis kompetensi indikator belum tuntas terbitkan jadwal",
       "analytics,remedial,ai,diagnosa"},

      {"ai_generator", "Generator Soal AI: Membuat Soal Otomatis dari Materi",
       R"MD(# Generator Soal AI

## Langkah-langkah
1. Buka bank soal, lalu klik **Generator Soal AI**.
2. Tempel materi, ringkasan bab, atau kisi-kisi sebagai sumber.
3. Pilih tipe soal, jumlah soal, tingkat kesukaran, dan level kognitif (C1 sampai C6 Taksonomi Bloom).
4. Klik **Generate**. Soal muncul bertahap.
5. Periksa, ubah bila perlu, lalu simpan ke bank soal.

## Tips
- Semakin jelas materi sumber, semakin baik kualitas soal.
- Selalu periksa kunci jawaban dan pembahasan sebelum dipakai dalam ujian.
- AI juga dapat membuatkan opsi jawaban dan pembahasan untuk soal yang sudah ada.
)MD",
       "generator soal ai buat otomatis materi teks silabus bloom c1 c2 c3 c4 c5 c6 kisi-kisi",
       "ai,generator,soal,bank"},

      {"ai_generator", "Konfigurasi API Key AI: Kunci Sekolah vs Kunci Pribadi Guru (BYOK)",
       R"MD(# API Key AI: Kunci Sekolah dan Kunci Pribadi

Fitur AI memanggil layanan model bahasa seperti Google Gemini, OpenRouter, OpenAI, DeepSeek, atau 9router lokal.

## Kunci sekolah
- Diatur oleh admin di **Pengaturan AI**.
- Admin dapat memilih apakah kunci sekolah **dibagikan** kepada guru.

## Kunci pribadi guru (BYOK)
- Bila diizinkan admin, guru dapat memasukkan API key sendiri di profil AI-nya.
- Kunci disimpan terenkripsi di server dan tidak ditampilkan utuh.

## Urutan pemakaian
Sistem mencoba model dan kunci yang aktif secara berurutan; bila satu penyedia gagal, penyedia berikutnya dicoba.

## Tips
Batasi pemakaian kunci sekolah bila kuota terbatas, dan aktifkan hanya model yang diperlukan.
)MD",
       "api key kunci sekolah guru byok pribadi konfigurasi ai provider gemini openrouter openai deepseek",
       "ai,settings,api-key,konfigurasi"},

      {"ai_generator", "Varian Soal AI: Membuat Soal Paralel dari Soal yang Ada",
       R"MD(# Varian Soal AI

Varian soal adalah soal paralel: materi dan tingkat kesulitannya sama, tetapi angka, konteks, atau redaksinya berbeda.

## Langkah-langkah
1. Buka soal di bank soal, lalu klik **Buat Varian AI**.
2. Tentukan jumlah varian.
3. Periksa hasilnya, lalu simpan ke bank soal yang sama atau bank soal lain.

## Kegunaan
- Menyusun beberapa paket ujian agar siswa sulit mencontek.
- Menyiapkan soal remedial yang setara dengan ujian utama.
)MD",
       "varian soal paralel variasi clone ai buat serupa berbeda paket ujian anti contek", "ai,generator,varian,bank"},

      {"pengaturan", "Pengaturan Keamanan CBT",
       R"MD(# Pengaturan Keamanan CBT

| Pengaturan | Bawaan | Keterangan |
|---|---|---|
| Masa Berlaku Token (Menit) | 15 | Lama token ujian berlaku. |
| Batas Toleransi Pindah Tab (Kali) | 3 | Jumlah pindah tab sebelum siswa diblokir. |
| Toleransi Keterlambatan Login (Menit) | 0 | 0 berarti bebas. |
| Browser Wajib | kosong | Kata kunci user agent yang diizinkan; kosong berarti semua browser. |
| Izinkan Multi-Device | 0 | Bila aktif, siswa boleh pindah perangkat tanpa reset. |
| Blokir Klik Kanan & Inspect Element | 1 | Mencegah siswa membuka alat pengembang browser. |
| Wajibkan Kode Pengawas untuk Selesai Ujian | 0 | Siswa butuh kode dari pengawas untuk selesai. |
| Blokir Perangkat HP/Tablet | 0 | Hanya komputer yang boleh dipakai ujian. |

Nilai 1 berarti aktif dan 0 berarti nonaktif. Perubahan berlaku untuk ujian yang dimulai setelah disimpan.
)MD",
       "keamanan setting token life batas pindah tab blur klik kanan inspect mobile block browser",
       "settings,pengaturan,keamanan,security"},

      {"pengaturan", "Pengaturan Teks: Sambutan, Tata Tertib, dan Pesan Selesai",
       R"MD(# Teks Sambutan, Tata Tertib, dan Pesan Selesai

Tiga teks ini tampil di layar ujian siswa dan dapat diubah di **Pengaturan → Teks**.

| Teks | Tampil saat |
|---|---|
| Teks Sambutan (Welcome) | Sebelum siswa memulai ujian. |
| Teks Tata Tertib Ujian (Rules) | Pada halaman konfirmasi sebelum ujian. |
| Teks Selesai (Finish) | Setelah siswa menyelesaikan ujian. |

## Tips
- Gunakan editor untuk judul, daftar bernomor, huruf tebal, dan tautan.
- Tulis tata tertib singkat dan jelas, misalnya larangan membuka aplikasi lain.
- Pratinjau tampilan di layar HP bila siswa memakai HP.
)MD",
       "teks sambutan tata tertib selesai welcome rules finish editor tampilan", "settings,pengaturan,teks,tampilan"},

      {"pengaturan", "Backup & Restore Database",
       R"MD(# Backup dan Restore

## Backup
1. Buka menu **Backup** (khusus admin).
2. Pilih modul: semua data, master data, bank soal (beserta media), logistik ujian, atau hasil evaluasi.
3. Klik **Download**. File berekstensi `.zorva` akan diunduh.

## Restore
1. Buka menu **Backup**, pilih **Restore**, lalu unggah file `.zorva`.
2. Data digabungkan ke database dalam satu transaksi; bila gagal, tidak ada data yang berubah.

## Tips
- Lakukan backup sebelum ujian besar dan setelah ujian selesai.
- Simpan file backup di lebih dari satu tempat.
- API key AI di dalam backup hanya dapat dibaca oleh server dengan kunci enkripsi yang sama.
)MD",
       "backup restore database cadangan data pulihkan ekspor impor", "backup,restore,database,sistem"},
  };
}

}  // namespace database
