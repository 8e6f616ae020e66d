// The restore's refusals and rules: what an archive must hold, entries that
// would land outside uploads, caps, the replication-role right, and the
// record rules (password fallbacks, references that do not exist, pairs).

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "internal/service/backup/backup_service.h"
#include "internal/service/errors.h"
#include "tests/integration/backup_fixture.h"
#include "tests/support/exam_fixture.h"
#include "tests/support/raw_zip.h"

namespace {

using namespace backuptest;
using namespace peopletest;

// Builds a zip in memory from name and data pairs, adding each entry with RawZip's defaults in the
// order given, so a case can hand the endpoints exactly the entries it needs, including odd paths
// and non-backup files.
std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  testsupport::RawZip z;
  for (const auto& [name, data] : entries) z.Add(name, data);
  return z.Bytes();
}

// One server serves the whole suite: it is started once before the first test and stopped after
// the last, so rows and uploads one test writes stay visible to the next unless that test removes
// them, as LongMembersAcrossBatches does.
class BackupRestoreTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // Every restore goes through the same multipart field, file name and content type, so only the
  // archive's bytes differ between cases.
  static testsupport::HttpResponse Restore(const std::string& archive) {
    return Admin().PostMultipart("/api/admin/backup/import",
                                 {{"backup_file", archive, "cadangan.zorva", "application/octet-stream"}});
  }
  static json Fail500(const std::string& message) { return {{"status", "error"}, {"message", message}}; }
  // A refusal the sender must mend is compared as whole JSON, so an extra or renamed field fails
  // as surely as a changed message.
  static json Fail400(const std::string& message) { return {{"status", "fail"}, {"message", message}}; }
};

// Each refusal below is also checked for side effects: a rejected archive must leave no record and
// no media behind.
TEST_F(BackupRestoreTest, ArchivesThatAreRefused) {
  // The upload has no backup_file field at all, so the refusal comes before any archive is opened.
  auto none = Admin().PostMultipart("/api/admin/backup/import", {{"other", "x"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.Json(), (json{{"status", "fail"}, {"message", "File backup (.zorva / .zip) wajib diunggah"}}));

  // Not a backup at all: the sender's to mend.
  auto not_zip = Restore("ini bukan arsip");
  EXPECT_EQ(not_zip.status, 400);
  EXPECT_EQ(not_zip.Json(), Fail400("gagal membuka file arsip. Pastikan file berformat .zorva atau .zip"));

  // Without a document nothing is written, the media included.
  auto no_doc = Restore(Archive({{"uploads/banks/9/media/a.png", Png()}, {"catatan.txt", "x"}}));
  EXPECT_EQ(no_doc.status, 400);
  EXPECT_EQ(no_doc.Json(), Fail400("File ini bukan file cadangan: di dalamnya tidak ada data cadangan (data.json). "
                                   "Untuk memulihkan, pilih file cadangan (.zorva) yang diunduh dari menu "
                                   "Pengaturan, tab Cadangan."));
  // The archive carried a media entry, and its folder must be absent, so the missing document is
  // found before anything under uploads is extracted.
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/9"));

  // A damaged document is the sender's to mend: 400 with a sentence naming
  // what is wrong and where, and nothing is written, the media included.
  auto corrupt = Restore(Archive({{"data.json", R"({"md_levels":[{"id":700,"code":"X","name":"Y"}],)"
                                                R"("md_programs":[{"id":"701","code":"P","name":"Q"}]})"},
                                  {"uploads/banks/9/media/a.png", Png()}}));
  // The md_levels record is valid and only md_programs carries a string id; level 700 must still
  // be absent afterwards, so the whole document is checked before any table is written.
  EXPECT_EQ(corrupt.status, 400);
  EXPECT_EQ(
      corrupt.Json(),
      Fail400("File cadangan rusak: kolom \"id\" pada tabel md_programs isinya \"701\", padahal seharusnya angka "
              "bulat. Pulihkan dari file cadangan lain, atau unduh cadangan itu sekali lagi dari server asalnya."));
  EXPECT_EQ(One("SELECT count(*) FROM levels WHERE id = 700"), "0");
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/9"));

  // Checks a damaged-document refusal by its frame only: status 400 and "fail", a message that
  // starts with the fixed prefix followed by the case's detail (rfind at position 0 tests the
  // start), and a message that ends with the fixed advice, so any byte offset in between may vary.
  const auto damaged = [](const testsupport::HttpResponse& r, const std::string& detail) {
    EXPECT_EQ(r.status, 400) << r.body;
    const json body = r.Json();
    EXPECT_EQ(body["status"], "fail");
    const std::string message = body["message"];
    EXPECT_EQ(message.rfind("File cadangan rusak: " + detail, 0), 0u) << message;
    EXPECT_TRUE(
        message.ends_with("Pulihkan dari file cadangan lain, atau unduh cadangan itu sekali lagi dari server "
                          "asalnya."))
        << message;
  };
  // Each pair holds a document and the start of the detail expected for it; details cut off at
  // "(pada byte ke-" pin the wording up to the reported position but not the position itself.
  const std::pair<const char*, const char*> documents[] = {
      // A document cut short.
      {R"({"md_levels":[{"id":700,"code":"X")",
       "isi data.json terpotong: dokumen berakhir sebelum selesai (pada byte ke-"},
      // A number beyond what a double holds.
      {R"({"md_levels":[{"id":700,"code":"X","name":"Y"}],"md_programs":[{"id":1,"code":"P","name":"Q","x":1e400}]})",
       "data.json memuat angka 1e400 yang terlalu besar untuk dibaca (pada byte ke-"},
      {R"({"md_levels":[{"id":-1e309}]})", "data.json memuat angka -1e309 yang terlalu besar untuk dibaca"},
      {R"({"md_levels":{"id":700}})", "tabel md_levels di data.json bukan daftar data"},
      {R"({"md_levels":[[700]]})", "satu data tabel md_levels di data.json bukan objek JSON"},
      {R"([1, 2])", "data.json bukan objek JSON"},
      {R"({"md_levels":[{"id":700,}]})", "data.json bukan JSON yang utuh (pada byte ke-"},
      {R"({"md_levels":[{"id":700,"created_at":"kemarin"}]})",
       "kolom \"created_at\" pada tabel md_levels (id 700) isinya \"kemarin\", padahal seharusnya waktu RFC 3339"},
  };
  for (const auto& [document, detail] : documents) {
    SCOPED_TRACE(document);
    // Each document is the archive's only entry; the trace labels any failure with the document
    // that caused it.
    damaged(Restore(Archive({{"data.json", document}})), detail);
  }
  // No document in the table wrote level 700, not even those whose md_levels record is itself well
  // formed.
  EXPECT_EQ(One("SELECT count(*) FROM levels WHERE id = 700"), "0");

  // A damaged entry (its checksum no longer matches) names the entry.
  testsupport::RawZip stored;
  // Method 0 stores the entry uncompressed, so the document's text sits as plain bytes inside the
  // archive and can be altered in place.
  stored.Add("data.json", R"({"md_levels":[{"id":701,"code":"X","name":"Y"}]})", {.method = 0});
  std::string flipped = stored.Bytes();
  // Changes "Y" to "Z" in the stored bytes while the checksum recorded for the entry stays the
  // same, so reading the entry fails, the refusal names data.json, and level 701 is never written.
  flipped[flipped.find("\"Y\"") + 1] = 'Z';
  damaged(Restore(flipped), "berkas \"data.json\" di dalam arsip tidak dapat dibaca");
  EXPECT_EQ(One("SELECT count(*) FROM levels WHERE id = 701"), "0");

  // A backup cut short (a download that did not finish) is told so, not
  // that it must be a .zorva.
  auto whole = Admin().Get("/api/admin/backup/export?module=master_data");
  ASSERT_EQ(whole.status, 200);
  // Cuts a real export twice, to half its size and to all but its last 10 bytes; both cuts lose
  // the archive's end, and both must be reported as a truncated backup rather than as a file that
  // is not .zorva.
  for (const std::size_t keep : {whole.body.size() / 2, whole.body.size() - 10}) {
    auto cut = Restore(whole.body.substr(0, keep));
    EXPECT_EQ(cut.status, 400) << cut.body;
    EXPECT_EQ(cut.Json(),
              Fail400("File cadangan terpotong atau rusak: bagian akhir arsipnya tidak ada, biasanya karena "
                      "unduhan atau salinan file itu tidak selesai. Pulihkan dari file cadangan lain, atau "
                      "unduh cadangan itu sekali lagi dari server asalnya."));
  }
}

// Files that are no backup are named for what they are, in plain words, and
// nothing of them is written.
TEST_F(BackupRestoreTest, AWrongFileIsNamed) {
  // This advice ends every expected message below; it is appended so each message is pinned in
  // full.
  const std::string choose =
      "Untuk memulihkan, pilih file cadangan (.zorva) yang diunduh dari menu Pengaturan, tab Cadangan.";
  // Each case holds a label for the trace, the archive to upload, and the complete message
  // expected from both endpoints.
  struct Case {
    const char* what;
    std::string archive;
    std::string message;
  } cases[] = {
      {"a photo archive", Archive({{"2024001.jpg", Jpeg()}, {"kelas-x/2024002.PNG", Png()}, {"kelas-x/", ""}}),
       "File ini bukan file cadangan, melainkan arsip berisi 2 gambar (misalnya arsip foto siswa, yang diunggah di "
       "menu Data Siswa lewat tombol Foto (ZIP)). " +
           choose},
      {"a bank archive",
       Archive({{"data.json", R"({"bank":{"title":"Bank IPA"},"questions":[{"content":"Soal"}]})"},
                {"uploads/banks/8/media/a.png", Png()}}),
       "File ini bukan file cadangan, melainkan arsip bank soal (diimpor di menu Bank Soal, tombol Impor). " + choose},
      {"some other document", Archive({{"data.json", R"({"siswa":[{"nama":"Ani"}]})"}}),
       "File ini bukan file cadangan: isi data.json-nya tidak memuat satu pun tabel cadangan. " + choose},
      {"a document of another kind", Archive({{"laporan.docx", "PK"}, {"catatan.txt", "x"}}),
       "File ini bukan file cadangan: di dalamnya tidak ada data cadangan (data.json). " + choose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The preview and the import must refuse each wrong file with the same 400 and the same
    // message, so the look before and the restore classify it alike.
    for (const char* path : {"/api/admin/backup/import/preview", "/api/admin/backup/import"}) {
      auto res = Admin().PostMultipart(path, {{"backup_file", c.archive, "foto.zip", "application/zip"}});
      EXPECT_EQ(res.status, 400) << path;
      EXPECT_EQ(res.Json(), Fail400(c.message)) << path;
    }
  }
  // The bank-like archive carried media under uploads/banks/8; its absence shows that the refusal
  // came before extraction.
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/8"));
  // An empty backup is still one.
  EXPECT_EQ(Restore(Archive({{"data.json", "{\n\n}\n"}})).status, 200);
}

// An archive of an older server carries no logos or photos: it restores,
// and the result (and the look before it) names each file the restored
// records point at that is not there.
TEST_F(BackupRestoreTest, AnArchiveWithoutTheSchoolsFilesNamesWhatItLacks) {
  // The institution points at three files and the students at four photo paths, but only ada.jpg
  // ships in the archive; the students include one with an empty path and one whose path climbs
  // out of uploads.
  const std::string archive = Archive({
      {"data.json",
       R"({"md_institutions":[{"id":901,"name":"SMA Lama","logo_path":"/uploads/images/institutions/lama.png",)"
       R"("left_logo_path":"/logo.png","signature_path":"uploads/images/institutions/ttd.png","header":"{}"}],)"
       R"("md_students":[{"id":901,"student_id":"LAMA-1","name":"Siti","password_hash":"",)"
       R"("photo_path":"uploads/photos/students/siti.jpg"},)"
       R"({"id":902,"student_id":"LAMA-2","name":"Ada","password_hash":"","photo_path":"uploads/photos/students/ada.jpg"},)"
       R"({"id":903,"student_id":"LAMA-3","name":"Tanpa","password_hash":"","photo_path":""},)"
       R"({"id":904,"student_id":"LAMA-4","name":"Keluar","password_hash":"","photo_path":"uploads/../../etc/passwd"}]})"},
      {"uploads/photos/students/ada.jpg", Jpeg(70)},
  });
  // Lists the files in record order, each with a label naming its record and its path as the
  // record spells it, leading slash included; "/logo.png", the empty path and the path with ".."
  // are not listed, and neither is ada.jpg, which the archive carries.
  const json lacking = {{"total", 3},
                        {"files",
                         {{{"what", "Logo sekolah"}, {"path", "/uploads/images/institutions/lama.png"}},
                          {{"what", "Tanda tangan kepala sekolah"}, {"path", "uploads/images/institutions/ttd.png"}},
                          {{"what", "Foto siswa Siti (LAMA-1)"}, {"path", "uploads/photos/students/siti.jpg"}}}}};

  // The preview must already report the same missing files while writing nothing.
  auto preview = Admin().PostMultipart("/api/admin/backup/import/preview",
                                       {{"backup_file", archive, "lama.zorva", "application/octet-stream"}});
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.Json()["data"]["missing_files"], lacking);

  auto res = Restore(archive);
  ASSERT_EQ(res.status, 200) << res.body;
  const json data = res.Json()["data"];
  // master_data counts one institution and four students; media_files counts the one photo the
  // archive carries.
  EXPECT_EQ(data["master_data"], 5);
  EXPECT_EQ(data["media_files"], 1);
  EXPECT_EQ(data["missing_files"], lacking);
  EXPECT_EQ(ReadAll(Work() / "uploads/photos/students/ada.jpg"), Jpeg(70));
  // A record keeps its photo_path even though the file is absent, so a reference to a missing file
  // is reported, not blanked.
  EXPECT_EQ(One("SELECT photo_path FROM students WHERE id = 901"), "uploads/photos/students/siti.jpg");

  // Once the files are there, nothing is missing.
  WriteAll(Work() / "uploads/images/institutions/lama.png", Png());
  WriteAll(Work() / "uploads/images/institutions/ttd.png", Png());
  WriteAll(Work() / "uploads/photos/students/siti.jpg", Jpeg());
  res = Restore(archive);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_FALSE(res.Json()["data"].contains("missing_files")) << res.body;
}

// Of the ten media entries, the test expects only three on disk afterwards (ok.png, the branding
// logo and the branding favicon), which matches media_files 3; the rest are a path with ".."
// (plain or percent-encoded), a top folder spelled "Uploads", an .html file, a .png holding SVG
// text, and an .ico among question media.
TEST_F(BackupRestoreTest, OnlyConfinedMediaAreWritten) {
  auto res = Restore(Archive({
      {"data.json", "{\n\n}\n"},
      {"uploads/banks/3/../../../x.txt", "keluar"},
      {"uploads/banks/3/media/..%2f..%2fy.png", Png()},
      {"Uploads/x.png", Png()},
      {"uploads/banks/3/media/ok.png", Png(99)},
      {"uploads/banks/3/media/halaman.html", "<script>alert(1)</script>"},
      {"uploads/banks/3/media/palsu.png", "<svg></svg>"},
      {"uploads/branding/logo.png", Png(77)},
      {"uploads/branding/favicon.ico", std::string("\0\0\1\0\1\0", 6) + "ikon"},
      {"uploads/banks/3/media/ikon.ico", std::string("\0\0\1\0\1\0", 6) + "ikon"},
  }));
  ASSERT_EQ(res.status, 200) << res.body;
  json counted = res.Json()["data"];
  // The snapshot's name differs on every run, so it is checked by its prefix and removed before
  // the rest of the result is compared as whole JSON.
  EXPECT_TRUE(counted["backup_snapshot"].get<std::string>().starts_with("emergency_snapshot_"));
  counted.erase("backup_snapshot");
  // An empty document writes no records, so every module count and every replaced count is zero;
  // only media_files reflects the archive's entries.
  EXPECT_EQ(counted,
            (json{{"master_data", 0},
                  {"cbt_core", 0},
                  {"logistics", 0},
                  {"evaluation", 0},
                  {"media_files", 3},
                  {"replaced", {{"exam_sessions", 0}, {"answers", 0}, {"finished_sessions", 0}, {"settings", 0}}}}));
  EXPECT_EQ(ReadAll(Work() / "uploads/banks/3/media/ok.png"), Png(99));
  EXPECT_EQ(ReadAll(Work() / "uploads/branding/logo.png"), Png(77));
  // The branding's icon is a branding picture; among question media it is not one.
  EXPECT_TRUE(fs::exists(Work() / "uploads/branding/favicon.ico"));
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/3/media/ikon.ico"));
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/3/media/..%2f..%2fy.png"));  // any ".." is refused
  // Resolved under uploads/banks/3, the entry's three ".." segments would climb to the work folder
  // itself; the work folder and its parent are both checked so that neither reading of the path
  // wrote the file.
  EXPECT_FALSE(fs::exists(Work() / "x.txt"));
  EXPECT_FALSE(fs::exists(Work().parent_path() / "x.txt"));
  EXPECT_FALSE(fs::exists(Work() / "uploads/x.png"));
  EXPECT_FALSE(fs::exists(Work() / "Uploads"));
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/3/media/halaman.html"));
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/3/media/palsu.png"));
}

// Seeds a user, a student and a bank with id 300, so the document's records with those ids meet
// stored twins whose values the fallbacks must keep.
TEST_F(BackupRestoreTest, MembersAndRecordRules) {
  db_->Exec(
      "INSERT INTO users (id, name, email, password_hash, role) VALUES (300, 'Lama', 'lama@sekolah.id', "
      "'$2a$10$storedstoredstoredstoreOABCDEFGHIJKLMNOPQRSTUVWXYZ01234', 'guru');"
      "INSERT INTO students (id, student_id, name, password_hash, password_plain) VALUES (300, 'T300', 'Lama', '', "
      "'sandi-lama');"
      "INSERT INTO question_banks (id, owner_id, code, title, slug) VALUES (300, 1, 'B300', 'B', 'b300')");
  // The document is uploaded as cbt_backup_data.json rather than data.json, and it mixes
  // upper-case table and field names, an unknown table and field, a null table, a subject pointing
  // at a program that does not exist, empty or blank password hashes, and empty texts.
  const std::string doc = R"({
  "MD_LEVELS": [
{"id":310,"code":"L310","name":"Level 310"},
{"ID":311,"Code":"L311","NAME":"Level 311","unknown":[1,{"x":2}]}
  ],
  "md_unknown": {"anything": [1, 2]},
  "md_programs": null,
  "md_subjects": [
{"id":310,"code":"S310","name":"Mapel","category":"","program_id":99999}
  ],
  "md_users": [
{"id":300,"name":"Lama","email":"lama@sekolah.id","password_hash":"  ","role":"guru","is_active":true},
{"id":311,"name":"Baru","email":"baru@sekolah.id","password_hash":"","role":"operator","is_active":false}
  ],
  "md_students": [
{"id":300,"student_id":"T300","name":"Lama","password_hash":"","religion":"","status":"","blocked_reason":"","photo_path":"","session_name":"","room_name":"","current_activity":"","browser_info":""},
{"id":311,"student_id":"T311","name":"Baru","password_hash":"","religion":" budha ","status":"active","blocked_reason":"","photo_path":"","session_name":"Sesi 3","room_name":"","current_activity":"offline","browser_info":""}
  ],
  "cbt_bank_accesses": [
{"id":5,"bank_id":300,"user_id":311,"access_level":"viewer"}
  ]
}
)";
  // The restore runs twice, so the second round meets the rows the first wrote; the counts and the
  // values checked below must hold for a restore over itself.
  for (int round = 0; round < 2; ++round) {
    auto res = Restore(Archive({{"cbt_backup_data.json", doc}}));
    ASSERT_EQ(res.status, 200) << res.body;
    // Counts 2 levels, 1 subject, 2 users and 2 students under master_data; md_unknown and the
    // null md_programs add nothing, and the bank access counts under cbt_core.
    EXPECT_EQ(res.Json()["data"]["master_data"], 2 + 1 + 2 + 2);
    EXPECT_EQ(res.Json()["data"]["cbt_core"], 1);
  }
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 311"), "Level 311");
  // Here One reads a NULL as "<null>": the missing program leaves program_id empty instead of
  // refusing the subject.
  EXPECT_EQ(One("SELECT program_id FROM subjects WHERE id = 310"), "<null>");  // no such program
  // An empty hash keeps the stored twin's; with no twin the default administrator password.
  EXPECT_EQ(One("SELECT password_hash FROM users WHERE id = 300"),
            "$2a$10$storedstoredstoredstoreOABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  // User 311 has no stored twin, so its hash must match the password the test server is configured
  // with, the same one the replication test below logs in with; user 300's hash of only spaces was
  // treated as empty and kept its twin's.
  EXPECT_TRUE(crypto::CheckPassword("admin-test-password", One("SELECT password_hash FROM users WHERE id = 311")));
  EXPECT_EQ(One("SELECT is_active FROM users WHERE id = 311"), "f");
  // A clear password comes from the stored twin, else the login code; empty texts take their defaults.
  EXPECT_EQ(One("SELECT password_plain FROM students WHERE id = 300"), "sandi-lama");
  // Student 311 has no twin, so its clear password is its login code T311, while its given status
  // and session name are kept as written.
  EXPECT_EQ(One("SELECT password_plain || '|' || status || '|' || session_name FROM students WHERE id = 311"),
            "T311|active|Sesi 3");
  // A religion the file spells another way takes its one stored form.
  EXPECT_EQ(One("SELECT religion FROM students WHERE id = 311"), "Buddha");
  // Student 300's empty status, session name and activity take the defaults active, Sesi 1 and
  // offline.
  EXPECT_EQ(One("SELECT status || '|' || session_name || '|' || current_activity FROM students WHERE id = 300"),
            "active|Sesi 1|offline");
  // The pair has no unique index: found again, not doubled.
  EXPECT_EQ(One("SELECT count(*) || '|' || min(access_level) FROM cbt_bank_accesses WHERE bank_id = 300"), "1|viewer");
}

// Records are written several hundred at a time: across the batches, with a
// record repeated inside one batch and across two, and with texts that need
// quoting inside a batch, each ends as if written one after the other.
TEST_F(BackupRestoreTest, LongMembersAcrossBatches) {
  json levels = json::array();
  for (int i = 0; i < 1201; ++i) {
    // The later record under a repeated id wins: 5599 ends as "Jenjang 600" and 5499 as "Jenjang
    // 501". Since ids 5501 and 5600 are never produced, 1201 records leave 1199 distinct ids
    // between 5000 and 6200.
    const int n = i == 600 ? 599 : i == 501 ? 499 : i;  // 599 twice in one batch, 499 in two
    std::string name = "Jenjang " + std::to_string(i);
    // Quotes, a backslash, braces, a comma and the word NULL must come back byte for byte, not as
    // a null or a split value.
    if (i == 7) name = R"(Kelas "A" \ {x,y} NULL)";
    // The explicit length keeps the NUL inside the std::string; only "vor", the part before it, is
    // expected to be stored.
    if (i == 8) name = std::string("vor\0nach", 8);  // a text ends at a NUL, as a single value's does
    levels.push_back({{"id", 5000 + n}, {"code", "LV" + std::to_string(n)}, {"name", name}});
  }
  // A level without an id takes one from the table's sequence, which the setval below places at
  // the largest existing id, so the generated id follows the rows already there.
  levels.push_back({{"code", "LVX"}, {"name", "Tanpa id"}});
  levels.push_back({{"id", 6500}, {"code", "LVY"}, {"name", "Sesudahnya"}});
  // Both settings share the key batch_uji under different ids; the expected result is a single row
  // under id 7000 carrying the second record's value and label.
  json settings = json::array({
      {{"id", 7000}, {"key", "batch_uji"}, {"value", "1"}, {"type", "string"}, {"group", "uji"}, {"label", "A"}},
      {{"id", 7001}, {"key", "batch_uji"}, {"value", "2"}, {"type", "string"}, {"group", "uji"}, {"label", "B"}},
  });
  const json doc = {{"md_levels", levels}, {"app_settings", settings}};
  db_->Exec("SELECT setval(pg_get_serial_sequence('levels', 'id'), (SELECT COALESCE(max(id), 1) FROM levels))");
  auto res = Restore(Archive({{"data.json", doc.dump()}}));
  ASSERT_EQ(res.status, 200) << res.body;
  // 1203 level records and 2 setting records are counted as given, repeats included, even though
  // fewer rows remain.
  EXPECT_EQ(res.Json()["data"]["master_data"], 1203 + 2);
  EXPECT_EQ(One("SELECT count(*) FROM levels WHERE id BETWEEN 5000 AND 6200"), "1199");
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 5599"), "Jenjang 600");
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 5499"), "Jenjang 501");
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 5007"), R"(Kelas "A" \ {x,y} NULL)");
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 5008"), "vor");
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 6200"), "Jenjang 1200");
  // Records without created_at still end up with a value in that column.
  EXPECT_EQ(One("SELECT count(*) FROM levels WHERE created_at IS NULL AND id BETWEEN 5000 AND 6200"), "0");
  EXPECT_EQ(One("SELECT name FROM levels WHERE code = 'LVX'"), "Tanpa id");
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 6500"), "Sesudahnya");
  EXPECT_EQ(One("SELECT id || '|' || value || '|' || label FROM app_settings WHERE key = 'batch_uji'"), "7000|2|B");
  // Removes this test's rows so that later tests on the shared server do not see them.
  db_->Exec("DELETE FROM levels WHERE id >= 5000 OR code = 'LVX'; DELETE FROM app_settings WHERE key = 'batch_uji'");
}

// Builds the service directly on the test database, with its own folders under the temp directory
// and 1 MiB caps, so limits and options can be set here rather than through the server's
// configuration.
TEST_F(BackupRestoreTest, CapsAndSamplePasswordsInTheService) {
  const fs::path work = fs::temp_directory_path() / ("zv-restore-" + std::to_string(::getpid()));
  fs::create_directories(work);
  backup::BackupOptions options;
  options.uploads = work / "uploads";
  options.staging = work / "staging";
  options.snapshots = work / "snapshots";
  options.max_media_file_bytes = 1 << 20;
  options.max_document_bytes = 1 << 20;
  options.default_admin_password = "admin123";
  options.default_admin_password_configured = true;
  backup::BackupService svc(db_->shared(), options);

  // A document that inflates past its cap stops early; nothing is written.
  testsupport::RawZip bomb;
  bomb.Add("uploads/banks/4/media/a.png", Png());
  // A data.json of 64 MiB of spaces, far past the 1 MiB cap; the import must throw naming the cap
  // and must not write the media entry added before it.
  bomb.AddRepeated("data.json", 64ull << 20, ' ');
  try {
    svc.Import(bomb.Bytes());
    ADD_FAILURE() << "the bomb was taken";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("melebihi batas 1 MB"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(options.uploads / "banks/4"));

  // A sample default password is never handed out: the account is listed instead.
  auto result = svc.Import(
      Archive({{"data.json", R"({"md_users":[{"id":320,"name":"Tanpa","email":"tanpa@sekolah.id","role":"guru"}]})"}}));
  EXPECT_EQ(result.accounts_without_password, std::vector<std::string>{"tanpa@sekolah.id"});
  EXPECT_FALSE(crypto::CheckPassword("admin123", One("SELECT password_hash FROM users WHERE id = 320")));
  EXPECT_EQ(result.ToJSON()["accounts_without_password"], json::array({"tanpa@sekolah.id"}));

  // The archive written to a file of the caller's (an update's snapshot): private, whole, readable.
  const fs::path file = work / "snap" / "sebelum_update.zorva";
  // The snap folder does not exist beforehand, so ExportTo has to create it; the file must then
  // have mode 0600 and hold the user just restored.
  svc.ExportTo("all", file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(DataJson(ReadAll(file)).find("\"tanpa@sekolah.id\""), std::string::npos);
  // "semua" is refused as a module name with service::Error, unlike "all".
  EXPECT_THROW(svc.ExportTo("semua", file), service::Error);
  fs::remove_all(work);
}

// A server whose database user may not switch the replication role.
TEST(BackupRestoreRight, AUserWithoutTheReplicationRightIsToldTheGrant) {
  // The process id in the role and database names keeps concurrent runs apart; leftovers from an
  // earlier run are dropped first.
  const std::string role = "zv_plain_" + std::to_string(::getpid());
  const std::string name = "zvplain_" + std::to_string(::getpid());
  testsupport::AdminExec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  testsupport::AdminExec("DROP ROLE IF EXISTS " + role);
  testsupport::AdminExec("CREATE ROLE " + role + " LOGIN");
  // The new role owns the database but holds no right over session_replication_role, which is the
  // case under test.
  testsupport::AdminExec("CREATE DATABASE " + name + " OWNER " + role + " TEMPLATE template0 ENCODING 'UTF8'");
  {
    // The probe database is used only to learn the host and port the server should connect to.
    testsupport::TestDatabase probe;  // only for the host and port
    auto env = testsupport::ServerEnv(probe.Host(), probe.Port(), role, name);
    testsupport::ServerProcess server(env);
    ASSERT_TRUE(server.Start()) << server.Stdout() << server.Stderr();
    auto login =
        testsupport::HttpClient(server.base_url())
            .Post("/api/auth/admin/login", {{"email", "admin@sekolah.local"}, {"password", "admin-test-password"}});
    ASSERT_EQ(login.status, 200) << login.body;
    testsupport::HttpClient admin(server.base_url());
    admin.SetToken(login.Json()["data"]["token"]);
    const std::string archive = Archive({{"data.json", R"({"md_levels":[{"id":900,"code":"L900","name":"L"}]})"},
                                         {"uploads/banks/5/media/a.png", Png()}});
    // The first attempt must fail with 500 and a message naming the role and the exact GRANT to
    // run, and must leave the media unwritten.
    auto res = admin.PostMultipart("/api/admin/backup/import", {{"backup_file", archive, "b.zorva"}});
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.Json()["message"],
              "Pemulihan dibatalkan: pengguna database \"" + role +
                  "\" belum berhak mematikan pemeriksaan relasi selama pemulihan. Jalankan sekali sebagai superuser "
                  "PostgreSQL: GRANT SET ON PARAMETER session_replication_role TO " +
                  role + ";");
    EXPECT_FALSE(fs::exists(fs::path(server.workdir()) / "uploads/banks/5"));

    // After the grant, the same archive goes through on the same running server, with no restart.
    testsupport::AdminExec("GRANT SET ON PARAMETER session_replication_role TO " + role);
    res = admin.PostMultipart("/api/admin/backup/import", {{"backup_file", archive, "b.zorva"}});
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(fs::exists(fs::path(server.workdir()) / "uploads/banks/5/media/a.png"));
  }
  testsupport::AdminExec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  // The grant is revoked before the role is dropped, since PostgreSQL refuses to drop a role that
  // still holds privileges.
  testsupport::AdminExec("REVOKE SET ON PARAMETER session_replication_role FROM " + role);
  testsupport::AdminExec("DROP ROLE IF EXISTS " + role);
}

}  // namespace

namespace {

// A second suite with a server of its own, so snapshot counts and session rows here are not
// disturbed by the suite above.
class BackupRestoreOlderTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  static testsupport::HttpResponse Upload(const std::string& path, const std::string& archive) {
    return Admin().PostMultipart(path, {{"backup_file", archive, "cadangan.zorva", "application/zip"}});
  }
  // Counts every entry in the snapshot folder, or 0 when the folder does not exist yet, so a test
  // can compare the count before and after an upload.
  static std::size_t Snapshots() {
    const fs::path folder = Work() / "storage/backups/snapshots";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
};

TEST_F(BackupRestoreOlderTest, ABackupOlderThanTheDaysResultsNamesWhatItReplacesAfterASnapshot) {
  testsupport::ExamFixture fx(*db_, server_);
  const auto bank = fx.Bank();
  const auto qs = fx.Questions(bank, "multiple_choice", 2);
  testsupport::ScheduleSpec spec;
  spec.banks = {bank};
  const auto schedule = fx.Schedule(spec);
  // option(q) picks the question's lowest option id; answers builds a jsonb literal that maps each
  // given question id to that option, marked not doubtful.
  auto option = [&](std::uint64_t q) {
    return fx.Id("SELECT min(id) FROM question_options WHERE question_id = " + std::to_string(q));
  };
  auto answers = [&](const std::vector<std::uint64_t>& answered) {
    json a = json::object();
    for (auto q : answered) a[std::to_string(q)] = {{"selected_option_id", option(q)}, {"is_doubtful", false}};
    return testsupport::ExamFixture::Quote(a.dump()) + "::jsonb";
  };
  // At the backup: one student at work without an answer, one finished with one.
  const auto working = fx.Session(schedule, fx.Student("OLD1", std::nullopt), "ongoing", "answers", answers({}));
  const auto finished = fx.Session(schedule, fx.Student("OLD2", std::nullopt), "finished", "answers, total_score",
                                   answers({qs[0]}) + ", 50");
  // Two more at work whose later rows differ from the file only in what
  // keeps books (a revision, a score, the doubt mark) or in blank entries:
  // restoring them takes back no answer.
  const auto q0 = std::to_string(qs[0]), q1 = std::to_string(qs[1]);
  const std::string chosen = std::to_string(option(qs[0]));
  // books holds one answer at revision 1, in the backup as written here.
  const auto books = fx.Session(schedule, fx.Student("OLD4", std::nullopt), "ongoing", "answers",
                                testsupport::ExamFixture::Quote(R"({")" + q0 + R"(": {"selected_option_id": )" +
                                                                chosen + R"(, "is_doubtful": false, "revision": 1}})") +
                                    "::jsonb");
  const auto blanks = fx.Session(schedule, fx.Student("OLD5", std::nullopt), "ongoing", "answers", answers({}));
  fx.Setting("cbt_sync_interval", "30");
  // With no module given, the export is the full backup, taken before the changes below.
  auto backup = Admin().Get("/api/admin/backup/export");
  ASSERT_EQ(backup.status, 200) << backup.body;

  // The day goes on: the first finishes with both answers, the second is
  // untouched, a third starts after the backup, a setting changes.
  db_->Exec("UPDATE exam_sessions SET status = 'finished', answers = " + answers(qs) +
            ", total_score = 100, updated_at = now() WHERE id = " + std::to_string(working));
  // later exists only after the backup, so the file holds no row for it.
  const auto later = fx.Session(schedule, fx.Student("OLD3", std::nullopt), "finished", "answers", answers({qs[1]}));
  // books keeps the same chosen option and changes only the doubt mark, score_obtained and
  // revision.
  db_->Exec("UPDATE exam_sessions SET updated_at = now(), answers = " +
            testsupport::ExamFixture::Quote(R"({")" + q0 + R"(": {"selected_option_id": )" + chosen +
                                            R"(, "is_doubtful": true, "score_obtained": 1, "revision": 4}})") +
            "::jsonb WHERE id = " + std::to_string(books));
  // blanks gains entries whose values are null, or an essay answer "[]", for both questions.
  db_->Exec("UPDATE exam_sessions SET updated_at = now(), answers = " +
            testsupport::ExamFixture::Quote(R"({")" + q0 +
                                            R"(": {"selected_option_id": null, "essay_answer": null}, ")" + q1 +
                                            R"(": {"essay_answer": "[]", "is_doubtful": true}})") +
            "::jsonb WHERE id = " + std::to_string(blanks));
  fx.Setting("cbt_sync_interval", "45");
  // The restore should replace one session (working), its two answers, one finished session, and
  // one setting (the interval from 45 back to 30); books, blanks and later add nothing.
  const json replaced = {{"exam_sessions", 1}, {"answers", 2}, {"finished_sessions", 1}, {"settings", 1}};

  // The look before: what the file would replace; nothing written, no snapshot.
  const std::size_t snapshots = Snapshots();
  auto preview = Upload("/api/admin/backup/import/preview", backup.body);
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.Json()["message"], "Isi cadangan berhasil diperiksa");
  EXPECT_EQ(preview.Json()["data"]["replaced"], replaced);
  EXPECT_FALSE(preview.Json()["data"].contains("backup_snapshot"));
  EXPECT_GE(preview.Json()["data"]["evaluation"].get<long long>(), 2);
  EXPECT_EQ(One("SELECT status FROM exam_sessions WHERE id = " + std::to_string(working)), "finished");
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_sync_interval'"), "45");
  EXPECT_EQ(Snapshots(), snapshots);

  // The restore: a snapshot of the day first, then the file, and what it replaced.
  auto restore = Upload("/api/admin/backup/import", backup.body);
  ASSERT_EQ(restore.status, 200) << restore.body;
  const json data = restore.Json()["data"];
  EXPECT_EQ(data["replaced"], replaced);
  const std::string name = data["backup_snapshot"];
  EXPECT_TRUE(name.starts_with("emergency_snapshot_") && name.ends_with(".zorva")) << name;
  EXPECT_EQ(Snapshots(), snapshots + 1);
  const fs::path snapshot = Work() / "storage/backups/snapshots" / name;
  ASSERT_TRUE(fs::exists(snapshot));
  std::ifstream in(snapshot, std::ios::binary);
  // The snapshot is read from its data.json; a session's answers there are a string, searched for
  // the second question's id.
  const json day = json::parse(DataJson(std::string(std::istreambuf_iterator<char>(in), {})));
  bool kept = false;
  for (const auto& s : day["cbt_exam_sessions"]) {
    if (s["id"] == working)
      kept =
          s["status"] == "finished" && s["answers"].get<std::string>().find(std::to_string(qs[1])) != std::string::npos;
  }
  EXPECT_TRUE(kept) << "the snapshot holds the day's finish of " << working;
  // What the confirmation named is what happened.
  EXPECT_EQ(One("SELECT status FROM exam_sessions WHERE id = " + std::to_string(working)), "ongoing");
  EXPECT_EQ(One("SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(working)), "{}");
  EXPECT_EQ(One("SELECT status FROM exam_sessions WHERE id = " + std::to_string(finished)), "finished");
  EXPECT_EQ(One("SELECT status FROM exam_sessions WHERE id = " + std::to_string(later)), "finished");
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_sync_interval'"), "30");

  // The same file again replaces nothing more: the rows are the file's now.
  auto twice = Upload("/api/admin/backup/import/preview", backup.body);
  ASSERT_EQ(twice.status, 200) << twice.body;
  EXPECT_EQ(twice.Json()["data"]["replaced"],
            (json{{"exam_sessions", 0}, {"answers", 0}, {"finished_sessions", 0}, {"settings", 0}}));
}

}  // namespace
