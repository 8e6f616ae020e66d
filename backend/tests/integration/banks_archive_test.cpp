// Bank archives through HTTP against PostgreSQL: the export's exact form
// (entries, order, Deflate, no times, the escaped and indented data.json),
// the restore as a new bank with its media and the address rewrite, the
// insert rule on zero values, and hostile archives made with Python's
// zipfile that must write nothing outside the new bank's folder and nothing
// at all when they fail.

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/integration/bank_fixture.h"
#include "tests/support/raw_zip.h"

namespace {

using namespace banktest;
namespace fs = std::filesystem;

// Exercises archive export and restore over HTTP. It checks entries in the server's working folder
// and the database after each call to prove what was written or left untouched.
class ArchiveTest : public BankTest {
 protected:
  static void SetUpTestSuite() { StartBankServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // A path inside the running server's working folder, where uploads and storage live.
  static fs::path W(const std::string& rel) { return fs::path(server_->workdir()) / rel; }

  static testsupport::HttpResponse Export(std::uint64_t bank, testsupport::HttpClient client = Owner()) {
    return client.Get("/api/admin/banks/" + S(bank) + "/export-archive");
  }
  // The archive goes up as the multipart field "file". The test at the end shows a request without
  // that field is refused.
  static testsupport::HttpResponse Restore(const std::string& archive, testsupport::HttpClient client = Owner()) {
    return client.PostMultipart("/api/admin/banks/import-archive",
                                {{"file", archive, "Backup-Bank.zorva", "application/octet-stream"}});
  }

  // A ZIP written by Python's zipfile: `body` runs with z open for writing.
  static std::string PyZip(const std::string& body) {
    // Python hands the script a path in sys.argv[1] and returns what is there afterwards, so the
    // ZIP written there comes back as bytes. Every entry uses Deflate.
    return Python("import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + body +
                  "\nz.close()\n");
  }
  // What Python's zipfile reads in an archive: every entry's name, method,
  // time and size, and the text of data.json.
  static json Inspect(const std::string& archive) {
    // The process id in the name keeps concurrent runs from sharing one file.
    const fs::path tmp = fs::temp_directory_path() / ("zv-inspect-" + std::to_string(::getpid()) + ".zip");
    WriteAll(tmp, archive);
    // The JSON dump of the path serves as a quoted Python string literal. testzip() checks every
    // entry's CRC, and the assert fails the script if any entry is bad.
    const std::string out = Python(
        "import sys, zipfile, json\nz = zipfile.ZipFile(" + json(tmp.string()).dump() +
        ")\nassert z.testzip() is None\n"
        "info = [{'name': i.filename, 'method': i.compress_type, 'time': list(i.date_time), 'size': i.file_size} "
        "for i in z.infolist()]\n"
        "data = z.read('data.json').decode() if 'data.json' in z.namelist() else None\n"
        "open(sys.argv[1], 'w').write(json.dumps({'entries': info, 'data': data}))\n");
    fs::remove(tmp);
    return json::parse(out);
  }

  // A data record with one bank of the given fields (merged over defaults).
  static json Record(json bank = json::object(), json questions = json::array(), json passages = json::array()) {
    // Defaults for a restorable bank. question_config is a JSON string, the same form the export
    // writes.
    json b = {{"id", 77},          {"owner_id", owner_},     {"code", "ARS"},      {"title", "Arsip"},
              {"slug", "arsip"},   {"total_questions", 0},   {"total_score", 100}, {"passing_grade", 70},
              {"is_active", true}, {"question_config", "{}"}};
    for (auto& [k, v] : bank.items()) b[k] = v;
    return {{"bank", b}, {"questions", questions}, {"passages", passages}};
  }
  static std::string ArchiveOf(const json& record, const std::string& more = "") {
    // The record is dumped to text, then dumped again to turn that text into a quoted literal for
    // writestr.
    return PyZip("z.writestr('data.json', " + json(record.dump()).dump() + ")\n" + more);
  }

  // 129 << 20 bytes (135,266,304) of blanks in data.json. Because the entry repeats one byte, the
  // archive itself stays small.
  static std::string Bomb() {
    testsupport::RawZip z;
    z.AddRepeated("data.json", 129ull << 20, ' ');
    return z.Bytes();
  }
  // data.json plus n empty media entries stored without compression (method 0). That keeps 100,000
  // entries cheap to build.
  static std::string ManyEntries(int n) {
    testsupport::RawZip z;
    z.Add("data.json", Record().dump());
    for (int i = 0; i < n; ++i) z.Add("media/f" + std::to_string(i) + ".png", "", {.method = 0});
    return z.Bytes();
  }
  // The media entry claims a compression method the server does not inflate, so reading it fails
  // after the archive opens.
  static std::string Unreadable() {
    testsupport::RawZip z;
    z.Add("data.json", Record().dump());
    z.Add("media/a.png", Png(), {.method = 98});
    return z.Bytes();
  }

  static std::size_t BankCount() { return std::stoul(One("SELECT count(*) FROM question_banks")); }

  // Files under the server's working folder other than the media of banks
  // and what the server keeps for itself.
  static std::vector<std::string> StrayFiles() {
    // Walks the whole working folder and keeps only files. It drops bank media, the server's logs,
    // paths beginning with a dot and the round trip's planted secret.txt. Whatever is left was
    // written somewhere an import must not write.
    std::vector<std::string> out;
    const fs::path root = server_->workdir();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root).generic_string();
      if (it->is_directory()) continue;
      // Matches "uploads/banks/<digits>/media/..." at any depth below media.
      if (std::regex_match(rel, std::regex(R"(uploads/banks/[0-9]+/media/.+)"))) continue;
      if (rel.rfind("storage/logs/", 0) == 0 || rel[0] == '.') continue;  // the server's own logs
      if (rel == "secret.txt") continue;                                  // the round trip's own file
      out.push_back(rel);
    }
    return out;
  }
  // Folders staged by imports (storage/tmp also holds the folder that large
  // uploads are written to as they arrive).
  static std::size_t StagedFolders() {
    const fs::path tmp = W("storage/tmp");
    if (!fs::exists(tmp)) return 0;
    std::size_t n = 0;
    // The bool adds 1 for each name that starts with "staged-" and 0 for the rest.
    for (const auto& e : fs::directory_iterator(tmp)) n += e.path().filename().string().rfind("staged-", 0) == 0;
    return n;
  }
};

TEST_F(ArchiveTest, ExportAndRestoreRoundTrip) {
  // Values other than the defaults, checked again on the restored copy.
  const std::uint64_t bank = CreateBank("ARC1", {{"passing_grade", 65}, {"total_score", 90}});
  const std::string png = Png(4000);
  auto up = Owner().PostMultipart("/api/admin/banks/" + S(bank) + "/questions/upload-image",
                                  {{"file", png, "gambar.png", "image/png"}});
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string loc = up.Json()["location"];
  const std::string own = "/uploads/banks/" + S(bank) + "/media";
  // For bank 12 this is "/uploads/banks/123/media/z.png". own ("/uploads/banks/12/media") is not a
  // substring of it, so the address rewrite must leave it alone.
  const std::string other = "/uploads/banks/" + S(bank) + "3/media/z.png";  // another bank's folder
  // A file in a sub-folder, and a link that points out of the folder.
  WriteAll(W("uploads/banks/" + S(bank) + "/media/sub/b.jpg"), Jpeg(300));
  // The link inside the media folder points at a file outside it; the export must not follow it or
  // include it.
  WriteAll(W("secret.txt"), "rahasia");
  fs::create_symlink(W("secret.txt"), W("uploads/banks/" + S(bank) + "/media/outward.png"));

  auto passage = Owner().Post("/api/admin/banks/" + S(bank) + "/passages",
                              {{"title", "Bacaan"}, {"content", "<p>Baca <b>ini</b> &amp; itu</p>"}});
  ASSERT_EQ(passage.status, 201) << passage.body;
  const std::uint64_t passage_id = passage.Json()["data"]["id"];
  // The content mixes an escaped "&lt;", the uploaded image, and the other bank's address. The
  // explanation and one option carry this bank's own paths, which the restore must rewrite.
  const json q1 = CreateQuestion(
      bank, {{"type", "multiple_choice"},
             {"content", "<p>a &lt; b</p><img src=\"" + loc + "\"><img src=\"" + other + "\">"},
             {"explanation", "<p>lihat " + own + "/sub/b.jpg</p>"},
             {"passage_id", passage_id},
             {"correct_option_index", "1"},
             {"options", json::array({{{"text", "<p>A</p>"}}, {{"text", "<img src=\"" + loc + "\">"}}})}});
  CreateQuestion(bank,
                 {{"type", "short_answer"}, {"content", "<p>Ibu kota?</p>"}, {"short_answer_key", "Jakarta, DKI"}});
  CreateQuestion(bank,
                 {{"type", "matching"},
                  {"content", "<p>Pasangkan</p>"},
                  {"options", json::array({{{"text", "1+1"}, {"pair", "2"}}, {{"text", "2+2"}, {"pair", "4"}}})}});
  // Columns the create request does not set are filled in by SQL. audio_path uses this bank's
  // folder, and image_path also names it but is later expected unchanged.
  Query("UPDATE questions SET chapter = 'Bab 1', material = 'Materi', audio_path = '" + own +
        "/sub/b.jpg', image_path = '" + own +
        "/x.png', video_url = 'https://video.sekolah.id/v' WHERE id = " + S(q1["id"].get<std::uint64_t>()));

  auto res = Export(bank);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(res.headers["content-disposition"], "attachment; filename=\"Backup-Bank-" + S(bank) +
                                                    ".zorva\"; filename*=UTF-8''Backup-Bank-" + S(bank) + ".zorva");
  EXPECT_EQ(res.headers["content-length"], std::to_string(res.body.size()));

  // Reads the archive back with an independent ZIP reader instead of the server's own code.
  const json seen = Inspect(res.body);
  std::vector<std::string> names;
  for (const auto& e : seen["entries"]) {
    names.push_back(e["name"]);
    EXPECT_EQ(e["method"], 8) << e["name"];  // Deflate
    // No times: zipfile reports the zeroed DOS date and time fields as 1980 with month and day 0.
    EXPECT_EQ(e["time"], json::array({1980, 0, 0, 0, 0, 0})) << e["name"];
  }
  const std::string media_name = "media/" + fs::path(loc).filename().string();
  EXPECT_EQ(names, (std::vector<std::string>{"data.json", media_name, "media/sub/b.jpg"}));  // no link
  const std::string text = seen["data"];
  // data.json is indented by two spaces and starts with the bank's id, then owner_id.
  EXPECT_EQ(text.rfind("{\n  \"bank\": {\n    \"id\": " + S(bank) + ",\n    \"owner_id\": ", 0), 0u) << text;
  EXPECT_NE(text.find("\\u003cp\\u003ea \\u0026lt; b\\u003c/p\\u003e"), std::string::npos);
  EXPECT_EQ(text.find('<'), std::string::npos);
  const json doc = json::parse(text);
  // The plain json type sorts keys, so key order is read through ordered_json, which keeps the
  // order of the text.
  const auto ordered = ojson::parse(text);
  std::vector<std::string> keys, bank_keys;
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  for (auto& [k, v] : ordered["bank"].items()) bank_keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"bank", "questions", "passages"}));
  EXPECT_EQ(bank_keys,
            (std::vector<std::string>{"id", "owner_id", "subject_id", "code", "title", "slug", "total_questions",
                                      "total_score", "passing_grade", "complex_scoring_mode", "bank_type",
                                      "question_config", "is_active", "created_at", "updated_at"}));
  EXPECT_TRUE(doc["bank"]["question_config"].is_string());
  EXPECT_EQ(doc["questions"].size(), 3u);
  EXPECT_EQ(doc["questions"][0]["options"].size(), 2u);
  // The short-answer key "Jakarta, DKI" is stored and exported as the text of a JSON array.
  EXPECT_EQ(doc["questions"][1]["answer_key"], "[\"Jakarta\", \"DKI\"]");
  EXPECT_EQ(doc["passages"].size(), 1u);
  EXPECT_FALSE(doc["bank"].contains("owner"));
  EXPECT_FALSE(doc["questions"][0].contains("passage"));

  auto restored = Restore(res.body);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.Json()["message"], "Archive imported successfully");
  // Two files, the uploaded image and sub/b.jpg. The symbolic link was never archived.
  EXPECT_EQ(restored.Json()["data"]["media_files"], 2);
  EXPECT_EQ(restored.Json()["data"]["skipped_media"], 0);
  const std::uint64_t copy = restored.Json()["data"]["bank_id"];
  const std::string to = "/uploads/banks/" + S(copy) + "/media";

  auto b = Query(
      "SELECT title, code, slug, owner_id, subject_id, passing_grade, total_score, total_questions "
      "FROM question_banks WHERE id = " +
      S(copy))[0];
  EXPECT_EQ(b[0].as<std::string>(), "Bank ARC1 (Restored)");
  // Restored code and slug get a suffix with a number, which keeps a second restore from reusing
  // the first copy's code.
  EXPECT_TRUE(std::regex_match(b[1].as<std::string>(), std::regex("ARC1_restored_[0-9]+")));
  EXPECT_TRUE(std::regex_match(b[2].as<std::string>(), std::regex(".+-restored-[0-9]+")));
  EXPECT_EQ(b[3].as<std::uint64_t>(), owner_);
  EXPECT_EQ(b[4].as<std::uint64_t>(), subject_);
  EXPECT_EQ(b[5].as<double>(), 65);
  EXPECT_EQ(b[6].as<double>(), 90);
  EXPECT_EQ(b[7].as<int>(), 3);

  // Every question, option and passage, texts equal after the rewrite.
  auto rewrite = [&](std::string s) {
    for (std::size_t at; (at = s.find(own)) != std::string::npos;) s.replace(at, own.size(), to);
    return s;
  };
  // Twelve columns. passage_id is compared only as present or absent, because the copy's passage
  // has a new id.
  const std::string qcols =
      "type, content, explanation, audio_path, image_path, video_url, weight, answer_key::text, chapter, material, "
      "difficulty_level, (passage_id IS NOT NULL)";
  auto before = Query("SELECT " + qcols + " FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id");
  auto after = Query("SELECT " + qcols + " FROM questions WHERE bank_id = " + S(copy) + " ORDER BY id");
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Column 4 is image_path, the one expected unchanged; every other column must equal the
    // original after the rewrite.
    for (int c = 0; c < 12; ++c) {
      const std::string was = before[i][c].is_null() ? "" : before[i][c].c_str();
      const std::string now = after[i][c].is_null() ? "" : after[i][c].c_str();
      // image_path is carried as it is; the addresses in the rest point at the new folder.
      EXPECT_EQ(now, c == 4 ? was : rewrite(was)) << "question " << i << " column " << c;
    }
  }
  EXPECT_NE(after[0][1].as<std::string>().find(other), std::string::npos);  // bank 123's address untouched
  const std::string ocols = "o.option_text, o.pair_text, o.is_correct, o.score";
  auto options_of = [&](std::uint64_t id) {
    return Query("SELECT " + ocols +
                 " FROM question_options o JOIN questions q ON q.id = o.question_id WHERE q.bank_id = " + S(id) +
                 " ORDER BY q.id, o.id");
  };
  // Options are paired by question order, then option order, in both banks.
  auto ob = options_of(bank), oa = options_of(copy);
  ASSERT_EQ(ob.size(), oa.size());
  for (std::size_t i = 0; i < ob.size(); ++i) {
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(rewrite(ob[i][c].is_null() ? "" : ob[i][c].c_str()), oa[i][c].is_null() ? "" : oa[i][c].c_str());
  }
  EXPECT_EQ(One("SELECT content FROM question_passages WHERE bank_id = " + S(copy)),
            One("SELECT content FROM question_passages WHERE bank_id = " + S(bank)));
  // The copy's question points at the copy's own passage, not the original one.
  EXPECT_EQ(One("SELECT count(*) FROM questions q JOIN question_passages p ON p.id = q.passage_id WHERE q.bank_id = " +
                S(copy) + " AND p.bank_id = " + S(copy)),
            "1");
  // The media, byte for byte, in the new bank's folder; the link was not followed.
  EXPECT_EQ(ReadAll(W("uploads/banks/" + S(copy) + "/media/" + fs::path(loc).filename().string())), png);
  EXPECT_EQ(ReadAll(W("uploads/banks/" + S(copy) + "/media/sub/b.jpg")), Jpeg(300));
  EXPECT_FALSE(fs::exists(W("uploads/banks/" + S(copy) + "/media/outward.png")));
  // The restore is audited under the caller, with the new bank as resource and the source id in
  // the message.
  EXPECT_EQ(One("SELECT details->>'message' FROM audit_logs WHERE action = 'RESTORE_ARCHIVE' AND resource_id = " +
                S(copy) + " AND user_id = " + S(owner_) + " AND ip_address IS NULL"),
            "Restored question bank from archive (original ID: " + S(bank) + ")");

  // Restored again (within the same second or not): another bank, another code.
  auto again = Restore(res.body);
  ASSERT_EQ(again.status, 200) << again.body;
  const std::uint64_t third = again.Json()["data"]["bank_id"];
  EXPECT_NE(third, copy);
  EXPECT_NE(One("SELECT code FROM question_banks WHERE id = " + S(third)),
            One("SELECT code FROM question_banks WHERE id = " + S(copy)));
  // Neither restore leaves a staging folder behind.
  EXPECT_EQ(StagedFolders(), 0u);
}

TEST_F(ArchiveTest, ExportRefusalsAndABankWithoutMedia) {
  const std::uint64_t bank = CreateBank("ARC2");
  auto res = Export(bank);
  ASSERT_EQ(res.status, 200);
  const json seen = Inspect(res.body);
  ASSERT_EQ(seen["entries"].size(), 1u);
  EXPECT_EQ(seen["entries"][0]["name"], "data.json");
  // A bank without questions exports an empty array, not null.
  EXPECT_EQ(json::parse(seen["data"].get<std::string>())["questions"], json::array());

  auto refused = Export(bank, Stranger());
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Json()["status"], "fail");
  // A missing bank or id 0 fails with 500 on export, while an id that does not parse gets 400.
  auto missing = Export(999999, Admin());
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.Json()["message"], "bank soal tidak ditemukan");
  EXPECT_EQ(Export(0, Admin()).status, 500);
  auto bad = Owner().Get("/api/admin/banks/abc/export-archive");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json()["message"], "ID Bank Soal tidak valid");
}

// The flag an archive carries comes back as it was archived; an archive
// without it gives an active bank.
TEST_F(ArchiveTest, TheArchivedFlagIsRestoredAsItStands) {
  struct Case {
    const char* name;
    json is_active;  // null: the archive lacks the key
    bool stored;
  };
  for (const Case& c : {Case{"archived inactive", false, false}, Case{"archived active", true, true},
                        Case{"without the flag", nullptr, true}}) {
    // A distinct code per case, for example "FLAG-false" or "FLAG-none".
    json record = Record({{"code", std::string("FLAG-") + (c.is_active.is_null() ? "none" : c.is_active.dump())}});
    if (c.is_active.is_null()) {
      record["bank"].erase("is_active");
    } else {
      record["bank"]["is_active"] = c.is_active;
    }
    auto res = Restore(ArchiveOf(record), Admin());
    ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
    const std::uint64_t id = res.Json()["data"]["bank_id"];
    EXPECT_EQ(One("SELECT is_active FROM question_banks WHERE id = " + S(id)), c.stored ? "t" : "f") << c.name;
  }
}

TEST_F(ArchiveTest, ZeroNumbersAndTextsTakeTheColumnDefaultsAndForeignHtmlIsCleaned) {
  // Owner and subject ids that do not exist, zero and empty values, and a question naming a
  // passage and bank that are not in the archive. It also carries unsafe HTML, a script address in
  // audio_path, weight 0, and a zero-year updated_at.
  const json record = Record(
      {{"owner_id", 999999},
       {"subject_id", 999999},
       {"passing_grade", 0},
       {"is_active", false},
       {"complex_scoring_mode", ""},
       {"bank_type", ""},
       {"question_config", ""},
       {"total_questions", 1}},
      json::array({{{"id", 5},
                    {"bank_id", 77},
                    {"passage_id", 42},
                    {"type", "essay"},
                    {"content", "<p onclick=\"x()\">Esai<script>alert(1)</script></p>"},
                    {"audio_path", "javascript:alert(1)"},
                    {"weight", 0},
                    {"created_at", "2025-01-02T03:04:05.5+07:00"},
                    {"updated_at", "0001-01-01T00:00:00Z"},
                    {"options", json::array({{{"option_text", "<img src=x onerror=alert(1)>"}, {"score", 0}}})}}}));
  auto res = Restore(ArchiveOf(record), Admin());
  ASSERT_EQ(res.status, 200) << res.body;
  const std::uint64_t id = res.Json()["data"]["bank_id"];
  auto b = Query(
      "SELECT passing_grade, is_active, complex_scoring_mode, bank_type, question_config::text, owner_id, "
      "subject_id FROM question_banks WHERE id = " +
      S(id))[0];
  // Zero and empty fields take the column defaults: 75, "strict", "standard" and "{}". The owner
  // becomes the caller, and the unknown subject becomes null.
  EXPECT_EQ(b[0].as<double>(), 75);
  EXPECT_FALSE(b[1].as<bool>());  // the flag as archived
  EXPECT_EQ(b[2].as<std::string>(), "strict");
  EXPECT_EQ(b[3].as<std::string>(), "standard");
  EXPECT_EQ(b[4].as<std::string>(), "{}");
  EXPECT_EQ(b[5].as<std::uint64_t>(), admin_id_);  // the caller
  EXPECT_TRUE(b[6].is_null());                     // no such subject
  auto q = Query(
      "SELECT weight, passage_id, content, audio_path, created_at = '2025-01-02T03:04:05.5+07:00', "
      "updated_at > now() - interval '1 hour' FROM questions WHERE bank_id = " +
      S(id))[0];
  // Weight 0 becomes 1 and the unknown passage becomes null. Scripts and handlers are stripped and
  // audio_path is cleared. The archived created_at is kept, while updated_at is set fresh.
  EXPECT_EQ(q[0].as<double>(), 1);
  EXPECT_TRUE(q[1].is_null());
  EXPECT_EQ(q[2].as<std::string>(), "<p>Esai</p>");
  EXPECT_TRUE(q[3].is_null() || q[3].as<std::string>().empty());
  EXPECT_TRUE(q[4].as<bool>());
  EXPECT_TRUE(q[5].as<bool>());
  // The onerror handler is removed and the bare src is quoted.
  EXPECT_EQ(
      One("SELECT option_text FROM question_options o JOIN questions q ON q.id = o.question_id WHERE q.bank_id = " +
          S(id)),
      "<img src=\"x\">");
}

// A 245-character title plus the restore suffix is too long for its column. The restore must then
// leave no bank, no staging folder and no file from the media entry.
TEST_F(ArchiveTest, ATitleTooLongForTheSuffixLeavesNothing) {
  const std::size_t banks = BankCount();
  const json record =
      Record({{"title", std::string(245, 'T')}}, json::array({{{"type", "essay"}, {"content", "<p>x</p>"}}}));
  auto res = Restore(ArchiveOf(record, "z.writestr('media/a.png', b'\\x89PNG\\r\\n\\x1a\\n' + b'p' * 64)\n"));
  // The database refuses the title; the house's answer to a value too long
  // for its column.
  EXPECT_EQ(res.status, 400) << res.body;
  EXPECT_EQ(res.Json()["message"], "Data yang dimasukkan terlalu panjang untuk kolomnya.");
  EXPECT_EQ(BankCount(), banks);
  EXPECT_EQ(StagedFolders(), 0u);
  EXPECT_TRUE(StrayFiles().empty()) << json(StrayFiles()).dump();
}

TEST_F(ArchiveTest, HostileArchives) {
  const std::string data = "z.writestr('data.json', " + json(Record().dump()).dump() + ")\n";
  // Bytes for media entries, written in Python syntax.
  const std::string png = "b'\\x89PNG\\r\\n\\x1a\\n' + b'p' * 64";
  struct Case {
    const char* name;
    std::string archive;
    long status;
    std::string message;  // "" : success
    int media = 0;        // media files written on success
    int skipped = 0;      // media entries refused on success
  };
  // Names that leave the folder, absolute names, backslash names and names with a colon restore
  // the bank but count as neither written nor skipped. A link entry and content that does not
  // match its name count as skipped. The rest fail and create no bank.
  const std::vector<Case> cases = {
      {"climbs out", PyZip(data + "z.writestr('media/../../x.png', " + png + ")"), 200, "", 0, 0},
      {"absolute", PyZip(data + "z.writestr('/abs.png', " + png + ")"), 200, "", 0, 0},
      {"backslashes", PyZip(data + "z.writestr('media\\\\..\\\\x.png', " + png + ")"), 200, "", 0, 0},
      {"folder entry",
       PyZip(data + "z.writestr(zipfile.ZipInfo('media/'), b'')\nz.writestr('media/ok.png', " + png + ")"), 200, "", 1,
       0},
      {"symbolic link entry",
       PyZip(data + "i = zipfile.ZipInfo('media/link.png')\ni.external_attr = (0o120777 << 16)\n"
                    "z.writestr(i, b'../../../../secret.txt')"),
       200, "", 0, 1},
      {"svg and html named png",
       PyZip(data + "z.writestr('media/evil.svg', b'<svg onload=alert(1)>')\n"
                    "z.writestr('media/evil.png', b'<html><script>alert(1)</script>')"),
       200, "", 0, 2},
      {"a colon in a name", PyZip(data + "z.writestr('media/a:b.png', " + png + ")"), 200, "", 0, 0},
      // A data.json that inflates past its cap, and more entries than the cap
      // (made by the tests' own raw ZIP maker: quicker than zipfile here).
      // (129 MB of blanks: refused once a run of them passes what one value may hold)
      {"bomb", Bomb(), 400, "Satu nilai di dalam dokumen JSON terlalu panjang (maksimal 2 MB)"},
      {"100,000 entries", ManyEntries(100000), 400, "arsip berisi lebih dari 50000 berkas"},
      {"an entry that cannot be inflated", Unreadable(), 500,
       "gagal membuka file arsip. Pastikan file berformat .zorva atau .zip"},
      {"nested data.json", PyZip("z.writestr('sub/data.json', " + json(Record().dump()).dump() + ")"), 400,
       "file data.json tidak ditemukan di dalam arsip"},
      {"bad JSON", PyZip("z.writestr('data.json', '{\"bank\": ')"), 500, "gagal membaca data bank dari file arsip"},
      {"empty data.json", PyZip("z.writestr('data.json', '')"), 500, "gagal membaca data bank dari file arsip"},
      {"a text where a flag belongs", ArchiveOf(Record({{"is_active", "ya"}})), 500,
       "gagal membaca data bank dari file arsip"},
      {"a negative id", ArchiveOf(Record({{"id", -3}})), 500, "gagal membaca data bank dari file arsip"},
      {"not a ZIP", std::string(2000, 'x'), 400, "gagal membuka file arsip. Pastikan file berformat .zorva atau .zip"},
  };
  // The bank count is taken before each case, so a success adds exactly one bank and a failure
  // adds none.
  for (const auto& c : cases) {
    const std::size_t banks = BankCount();
    auto res = Restore(c.archive);
    ASSERT_EQ(res.status, c.status) << c.name << " " << res.body;
    if (c.message.empty()) {
      EXPECT_EQ(res.Json()["data"]["media_files"], c.media) << c.name;
      EXPECT_EQ(res.Json()["data"]["skipped_media"], c.skipped) << c.name;
      EXPECT_EQ(BankCount(), banks + 1) << c.name;
    } else {
      EXPECT_EQ(res.Json()["message"], c.message) << c.name;
      // Failures answering 400 report status "fail"; those answering 500 report "error".
      EXPECT_EQ(res.Json()["status"], c.status == 400 ? "fail" : "error") << c.name;
      EXPECT_EQ(BankCount(), banks) << c.name;
    }
    EXPECT_EQ(StagedFolders(), 0u) << c.name;
  }
  // Nothing anywhere but media inside banks' own folders (and the test's own file).
  EXPECT_TRUE(StrayFiles().empty()) << json(StrayFiles()).dump();
  // The only link allowed under uploads is the one the round trip planted.
  for (const auto& e : fs::recursive_directory_iterator(W("uploads"))) {
    EXPECT_FALSE(e.is_symlink() && e.path().filename() != "outward.png") << e.path();
  }

  // A multipart request with no "file" field.
  auto none = Owner().PostMultipart("/api/admin/banks/import-archive", {{"other", "x", "a.zorva"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.Json()["status"], "fail");
  EXPECT_EQ(none.Json()["message"], "File arsip (.zorva / .zip) wajib diunggah");
}

}  // namespace
