// Help articles 30 to 37: troubleshooting.

#include "internal/database/help_articles.h"

namespace database {

// Returns the eight troubleshooting help articles as a new vector on every call. Each brace entry
// fills a HelpArticle by position with five strings: the category "troubleshooting", a title, a
// Markdown body, a space-separated word list and a comma-separated tag list. Reordering the
// strings would put text in the wrong member. Each body is a raw string closed by )MD", so quotes,
// backslashes such as \frac, dollar signs and table pipes need no escaping; a body must never
// contain )MD" itself.
std::vector<HelpArticle> getTroubleshootingKnowledge() {
  // Callers receive the entries in this order. Two bodies describe what the start-up data repairs
  // in migrate.cpp actually do. Staff rows whose password_hash is empty or null are given a hash
  // of the configured administrator password. Students with an empty password_plain are given
  // their student_id. If either repair changes, these texts should change with it.
  return {
      {"troubleshooting", "Troubleshooting: Siswa Muncul Pesan Perangkat Lain",
       R"MD(# Pesan "Ujian terkunci pada perangkat lain"

## Penyebab
Sesi ujian terikat pada perangkat pertama yang dipakai siswa. Pesan ini muncul bila siswa membuka ujian dari perangkat atau browser lain, atau data browser terhapus.

## Solusi
1. Pastikan siswa memang berganti perangkat (misalnya komputer rusak).
2. Buka **Monitoring**, cari siswa pada jadwal tersebut.
3. Klik **Reset Perangkat** (atau **Reset Sesi** tanpa menghapus jawaban).
4. Minta siswa login ulang. Jawaban yang sudah tersimpan tetap ada.

## Pencegahan
Minta siswa tidak membuka ujian di dua perangkat atau memakai mode penyamaran (incognito).
)MD",
       "perangkat lain aktif login reset sesi kunci akun siswa tidak bisa masuk",
       "monitoring,login,reset,siswa,perangkat"},

      {"troubleshooting", "Troubleshooting: Siswa Berstatus BLOCKED (Merah)",
       R"MD(# Siswa Berstatus BLOCKED

## Penyebab
Sistem anti-curang memblokir sesi bila siswa terlalu sering berpindah tab atau membuka aplikasi lain, melebihi **Batas Toleransi Pindah Tab** (bawaan 3 kali). Pengawas juga dapat memblokir secara manual.

## Solusi
1. Buka **Monitoring** dan pilih jadwal.
2. Periksa catatan pelanggaran siswa.
3. Klik **Buka Blokir**. Siswa dapat melanjutkan ujian dengan jawaban yang sudah tersimpan.

## Tips
- Ingatkan siswa untuk menutup notifikasi dan aplikasi lain sebelum ujian.
- Naikkan batas toleransi bila perangkat siswa sering memunculkan jendela sistem.
)MD",
       "blocked blokir merah anti curang pindah tab buka aplikasi lain deteksi kecurangan",
       "monitoring,blocked,blokir,anti-curang,siswa"},

      {"troubleshooting", "Gagal Login: Siswa Lupa Password",
       R"MD(# Siswa Lupa Password

## Solusi
1. Buka menu **Siswa** dan cari siswa berdasarkan nama atau username.
2. Password siswa terlihat pada data siswa dan dapat langsung disampaikan.
3. Bila ingin mengganti, klik edit, isi password baru, lalu simpan.

## Pemeriksaan lain
- Pastikan status siswa **active**, bukan blocked.
- Pastikan username diketik tanpa spasi.
- Kartu ujian yang dicetak dari alokasi ruang memuat username dan password siswa.
)MD",
       "lupa password login gagal siswa tidak bisa masuk reset kata sandi", "student,login,password,reset"},

      {"troubleshooting", "Gagal Login: Guru atau Admin Lupa Password",
       R"MD(# Guru atau Admin Lupa Password

## Guru atau operator
1. Admin membuka menu **Pengguna**.
2. Cari akun, klik edit, isi password baru, lalu simpan.
3. Sampaikan password baru dan minta pengguna menggantinya setelah login.

## Admin
- Admin lain dapat mengganti password admin melalui menu **Pengguna**.
- Bila tidak ada admin lain, hubungi pengelola server. Akun staf yang password-nya kosong akan diberi password admin bawaan (`DEFAULT_ADMIN_PASSWORD`) saat server dijalankan ulang.

## Pemeriksaan lain
Pastikan akun masih **aktif** dan email diketik dengan benar.
)MD",
       "lupa password guru admin login gagal reset akun pengguna", "users,login,password,guru,admin"},

      {"troubleshooting", "Error: Gagal Membuat Jadwal / Error Database",
       R"MD(# Gagal Menyimpan Jadwal Ujian

## Penyebab umum
| Gejala | Penyebab dan solusi |
|---|---|
| Waktu selesai sebelum waktu mulai | Perbaiki tanggal dan jam jendela ujian. |
| Kelas tidak ditemukan | Kelas yang dipilih sudah dihapus; pilih ulang kelas. |
| Bank soal tidak ditemukan | Bank soal sudah dihapus; pilih bank soal lain. |
| Teks terlalu panjang | Judul jadwal maksimal 255 karakter. |
| Format data tidak sesuai | Muat ulang halaman lalu isi ulang formulir. |

## Bila masih gagal
- Catat pesan error yang muncul.
- Admin dapat memeriksa log crash di menu sistem.
- Pastikan server telah dijalankan ulang setelah pembaruan agar struktur database diperbarui.
)MD",
       "error gagal jadwal database sql invalid input json varchar schedule", "schedule,jadwal,error,database"},

      {"troubleshooting", "Error: Rumus LaTeX Tidak Render / Tampil sebagai Teks",
       R"MD(# Rumus Tampil sebagai Teks

## Penyebab dan solusi
- **Tanda dolar tidak berpasangan**: setiap `$` pembuka harus memiliki `$` penutup.
- **Perintah salah ketik**: misalnya `\frac` tertulis `\frak`. Periksa ejaan perintah.
- **Kurung kurawal tidak seimbang**: `\frac{1}{2` harus menjadi `\frac{1}{2}`.
- **Rumus dari Word**: gunakan Equation Word, bukan gambar atau teks biasa.
- **Halaman belum dimuat ulang**: muat ulang halaman (Ctrl+F5).

## Uji cepat
Tulis `$x^2$` pada soal uji. Bila tampil sebagai x kuadrat, MathJax bekerja dan masalah ada pada penulisan rumus.
)MD",
       "mathjax latex rumus tidak muncul teks dollar render gagal matematika",
       "bank,question,soal,mathjax,latex,error"},

      {"troubleshooting", "Error: Import Siswa dari Excel Gagal",
       R"MD(# Import Siswa Gagal

## Periksa hal berikut
1. File berformat `.xlsx`, bukan `.xls` atau `.csv`.
2. Baris judul memuat kolom **Username** (atau NIS, NISN, Kode).
3. Kolom wajib terisi: Username, Nama, Password, dan Level. Baris dengan kolom wajib kosong dilewati.
4. Tidak ada Username ganda di dalam file.
5. Tidak ada baris kosong atau sel gabungan (merge) di tengah data.

## Tips
- Gunakan template terbaru dari tombol **Download Template**.
- Salin data sebagai nilai (paste values) bila berasal dari file lain.
- Import ulang aman: siswa dengan Username yang sama diperbarui, tidak digandakan.
)MD",
       "import siswa excel gagal error template header kolom nisn kosong duplikat format",
       "student,siswa,import,excel,error"},

      {"troubleshooting", "Siswa Tidak Dapat Memulai Ujian / Halaman Error",
       R"MD(# Siswa Tidak Dapat Memulai Ujian

| Pesan | Penyebab dan solusi |
|---|---|
| ujian belum dimulai | Waktu mulai jadwal belum tiba. Periksa jam server dan jadwal. |
| waktu ujian sudah berakhir | Jadwal memakai batas waktu ketat dan waktunya sudah lewat. Perpanjang jadwal bila perlu. |
| Token salah | Periksa token aktif di Monitoring; token mungkin sudah diperbarui. |
| Ujian terkunci pada perangkat lain | Lakukan Reset Perangkat di Monitoring. |
| Jadwal tidak muncul | Siswa tidak terdaftar: periksa kelas siswa, kelas pada jadwal, filter agama, dan status jadwal (aktif, tidak diarsipkan). |
| Kesempatan habis | Jumlah percobaan sudah mencapai batas. Reset sesi bila siswa boleh mengulang. |

## Pemeriksaan umum
- Pastikan jadwal sudah **diaktifkan**.
- Minta siswa memuat ulang halaman atau login ulang.
)MD",
       "siswa tidak bisa mulai ujian error halaman token salah belum terdaftar jadwal",
       "exam,student,error,mulai,jadwal"},
  };
}

}  // namespace database
