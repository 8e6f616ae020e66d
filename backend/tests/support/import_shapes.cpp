/*
 * Builds oversized or pathological uploads for four import paths and runs them through the real
 * services, timing each run and measuring memory. ImportShapes assembles the list: bank archives
 * and backups are zips holding one data.json, ZirEZE uploads are zips holding an SQL dump after a
 * fixed module and topic, and Word documents come from RawZip or from a Python script driven by a
 * JSON spec. RunImport passes one shape to the matching service and turns refusal errors into
 * data, and PeakGrowthMiB reports how far resident memory peaked during a call.
 */
#include "tests/support/import_shapes.h"

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/service/backup/backup_service.h"
#include "internal/service/bank/archive_service.h"
#include "internal/service/bank/zireze_import_service.h"
#include "internal/service/errors.h"
#include "internal/service/word/word_import_service.h"
#include "tests/support/raw_zip.h"
#include "tests/support/server.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Reserving once keeps repeats of millions of units from reallocating as they grow.
std::string Repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

std::string ZipOf(const std::string& name, const std::string& data) {
  RawZip z;
  z.Add(name, data);
  return z.Bytes();
}

// ---- bank archive: data.json ----

std::string Archive(const std::string& data) { return ZipOf("data.json", data); }
// Opens the questions array without closing it; each caller appends its rows and then the closing
// bracket and whatever ends the object.
const char* kArchiveHead = R"({"bank":{"id":7,"code":"BENTUK","title":"Bentuk","slug":"bentuk"},"questions":[)";

// Builds questions × options rows with only the first option of each question correct, e.g. (1, 2)
// gives one question whose options are true then false.
std::string ArchiveRows(int questions, int options) {
  std::string out = kArchiveHead;
  for (int q = 0; q < questions; ++q) {
    out += (q ? "," : "");
    out += R"({"id":)" + std::to_string(q + 1) + R"(,"type":"multiple_choice","content":"<p>Soal nomor )" +
           std::to_string(q + 1) + R"(</p>","options":[)";
    for (int o = 0; o < options; ++o) {
      out += (o ? "," : "");
      out += R"({"option_text":"<p>Pilihan )" + std::to_string(o + 1) + R"(</p>","is_correct":)" +
             (o == 0 ? "true" : "false") + "}";
    }
    out += "]}";
  }
  return out + R"(],"passages":[]})";
}

// ---- backup: data.json ----

std::string BackupLevels(int n) {
  // Levels get ids from 900000 upward and codes BTK0, BTK1 and so on.
  std::string out = R"({"md_levels":[)";
  for (int i = 0; i < n; ++i) {
    out += (i ? "," : "");
    out += R"({"id":)" + std::to_string(900000 + i) + R"(,"code":"BTK)" + std::to_string(i) + R"(","name":"Jenjang )" +
           std::to_string(i) + R"("})";
  }
  return out + "]}";
}

// ---- ZirEZE: the SQL dump ----

const char* kDumpHead =
    "INSERT INTO cbt_modul VALUES (1,'Modul Bentuk',1);\n"
    "INSERT INTO cbt_topik VALUES (1,1,'Topik Bentuk','',1);\n";

// The dump goes to backup/db.sql inside the zip, after the inserts of one module and one topic.
std::string Dump(const std::string& sql) { return ZipOf("backup/db.sql", kDumpHead + sql); }

// Builds one multi-row INSERT for questions and one for answers, with answer ids running on across
// questions: (2, 3) gives answers 1 to 3 for question 1 and 4 to 6 for question 2, the first of
// each marked 1. With no answers the second statement is left out rather than ending at VALUES.
std::string DumpRows(int questions, int answers) {
  std::string soal = "INSERT INTO cbt_soal VALUES ";
  std::string jawaban = "INSERT INTO cbt_jawaban VALUES ";
  int a = 0;
  for (int q = 1; q <= questions; ++q) {
    soal += (q > 1 ? "," : "");
    soal += "(" + std::to_string(q) + ",1,'<p>Soal nomor " + std::to_string(q) + "</p>',1,'','1',1,'')";
    for (int k = 0; k < answers; ++k, ++a) {
      jawaban += (a ? "," : "");
      jawaban += "(" + std::to_string(a + 1) + "," + std::to_string(q) + ",'<p>Pilihan " + std::to_string(k + 1) +
                 "</p>'," + (k == 0 ? "1" : "0") + ",1)";
    }
  }
  return soal + ";\n" + (a ? jawaban + ";\n" : "");
}

// ---- Word ----

// name -> .docx written by python-docx from the fixture maker's specs.
std::map<std::string, std::string> Docx(const std::string& source_dir, const json& specs) {
  // The spec goes to a temporary folder, the script writes one file per spec name into that same
  // folder, and each file is read back whole before the folder is removed.
  const fs::path dir = fs::temp_directory_path() /
                       ("zv-shapes-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  std::ofstream(dir / "specs.json", std::ios::binary) << specs.dump();
  const auto r =
      RunProgram("/usr/bin/python3",
                 {source_dir + "/backend/tests/support/word_fixture.py", (dir / "specs.json").string(), dir.string()},
                 {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string());
  // A non-zero exit raises with the script's error output.
  if (r.exit_code != 0) throw std::runtime_error("word_fixture.py: " + r.err);
  std::map<std::string, std::string> out;
  for (const auto& [name, spec] : specs.items()) {
    std::ifstream in(dir / name, std::ios::binary);
    out[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(dir);
  return out;
}

// For depth 2 this yields two opening table, row and cell triples, the text paragraph, then two
// closings, each followed by an empty paragraph.
std::string NestedTables(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<w:tbl><w:tr><w:tc>";
  xml += "<w:p><w:r><w:t>dalam</w:t></w:r></w:p>";
  for (int i = 0; i < depth; ++i) xml += "</w:tc></w:tr></w:tbl><w:p/>";
  return xml;
}

}  // namespace

std::string ZirEZEUpload(const std::string& sql) { return Dump(sql); }
std::string ZirEZERows(int questions, int answers) { return DumpRows(questions, answers); }
// Callers pass question rows without brackets; the head's opening bracket and this closing one
// surround them.
std::string BankArchiveUpload(const std::string& questions) {
  return Archive(kArchiveHead + questions + R"(],"passages":[]})");
}

// Each picture is a relationship rId<n> to media/image<n>.png and a file of exactly `bytes` bytes,
// eight fixed bytes followed by zeros; the document body holds one question with two choices and a
// key and never refers to the pictures.
std::string WordWithPictures(int pictures, std::size_t bytes) {
  RawZip docx;
  std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (int i = 1; i <= pictures; ++i) {
    const std::string n = std::to_string(i);
    rels +=
        R"(<Relationship Id="rId)" + n +
        R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image)" +
        n + R"(.png"/>)";
    docx.Add("word/media/image" + n + ".png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(bytes - 8, '\0'));
  }
  docx.Add("word/_rels/document.xml.rels", rels + "</Relationships>");
  docx.Add("word/document.xml",
           R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
           R"(<w:body><w:p><w:r><w:t>1. Soal</w:t></w:r></w:p><w:p><w:r><w:t>A. satu</w:t></w:r></w:p>)"
           R"(<w:p><w:r><w:t>B. dua</w:t></w:r></w:p><w:p><w:r><w:t>Kunci: A</w:t></w:r></w:p></w:body></w:document>)");
  return docx.Bytes();
}

const char* KindName(ImportKind kind) {
  switch (kind) {
    case ImportKind::kBankArchive:
      return "bank archive";
    case ImportKind::kBackup:
      return "backup restore";
    case ImportKind::kZirEZE:
      return "ZirEZE dump";
    case ImportKind::kWord:
      return "Word document";
  }
  // A value outside the enum gives "?".
  return "?";
}

std::vector<ImportShape> ImportShapes(const std::string& source_dir) {
  using K = ImportKind;
  // huge is 50 << 20 bytes, i.e. 50 MiB, of 'a'.
  const std::string huge(50u << 20, 'a');
  std::vector<ImportShape> out;

  // The bank archive: 120 MB of {} inflate past the data cap; 30 MB of them
  // pass it and stop at the value count.
  out.push_back({K::kBankArchive, "many tiny values", Archive(kArchiveHead + Repeat("{},", 10000000) + "{}]}"),
                 "terlalu banyak nilai"});
  // Five million opening brackets and then as many closing ones, inside the questions array.
  out.push_back({K::kBankArchive, "deep nesting",
                 Archive(kArchiveHead + Repeat("[", 5000000) + Repeat("]", 5000000) + "]}"),
                 "bersarang terlalu dalam"});
  out.push_back({K::kBankArchive, "one huge text",
                 Archive(kArchiveHead + std::string(R"({"content":")") + huge + R"("}]})"), "terlalu panjang"});
  // One question with 100000 options; the ZirEZE version below uses 10000 answers.
  out.push_back({K::kBankArchive, "many options", Archive(ArchiveRows(1, 100000)), "opsi jawaban"});
  // Ten thousand questions of four options each; like the other shapes of ordinary size, it has an
  // empty last field.
  out.push_back({K::kBankArchive, "many rows", Archive(ArchiveRows(10000, 4)), ""});
  // Texts just under the limit, each of many small elements: the cleaner's
  // most costly input, taken.
  const std::string dense = Repeat("<i>x</i>", (2u << 20) / 8 - 64);
  {
    // dense is 262080 copies of the 8-byte "<i>x</i>", which is 2096640 bytes, 512 under 2 MiB;
    // three essay questions each carry it.
    std::string data = kArchiveHead;
    for (int q = 0; q < 3; ++q)
      data += (q ? "," : "") + std::string(R"({"type":"essay","content":")") + dense + R"("})";
    out.push_back({K::kBankArchive, "large texts", Archive(data + "]}"), ""});
  }

  // The system backup.
  out.push_back({K::kBackup, "many tiny values",
                 ZipOf("data.json", R"({"md_levels":[{)" + Repeat(R"("k":0,)", 1000000) + R"("id":990000}]})"),
                 "terlalu banyak nilai"});
  out.push_back({K::kBackup, "deep nesting",
                 ZipOf("data.json", R"({"md_levels":[{"name":)" + Repeat("[", 5000000) + Repeat("]", 5000000) + "}]}"),
                 "bersarang terlalu dalam"});
  // The name is 100 MiB: the 50 MiB of 'a' followed by 50 MiB of 'b'.
  out.push_back({K::kBackup, "one huge text",
                 ZipOf("data.json", R"({"md_levels":[{"id":990001,"code":"BESAR","name":")" + huge +
                                        std::string(50u << 20, 'b') + R"("}]})"),
                 "terlalu panjang"});
  out.push_back({K::kBackup, "many rows", ZipOf("data.json", BackupLevels(20000)), ""});
  {
    // Each value within its limit, the record past its own.
    const std::string part(12u << 20, 'c');
    // Three 12 MiB values make a record of about 36 MiB, above the 32 MB named in the expected
    // text.
    out.push_back({K::kBackup, "one record of large values",
                   ZipOf("data.json", R"({"md_levels":[{"id":990002,"code":")" + part + R"(","name":")" + part +
                                          R"(","x":")" + part + R"("}]})"),
                   "terlalu besar (maksimal 32 MB)"});
  }
  {
    // Rooms wait for the exam events they name: too many of them before those.
    std::string rooms = R"({"md_rooms":[)";
    // 60000 rooms that carry only an id.
    for (int i = 0; i < 60000; ++i) rooms += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1) + "}";
    out.push_back({K::kBackup, "many rows waiting", ZipOf("data.json", rooms + "]}"), "terlalu banyak ruang"});
  }

  // The ZirEZE dump.
  {
    // One question, then 1.5 million answer rows with 2 in their second column.
    std::string tiny = "INSERT INTO cbt_soal VALUES (1,1,'<p>Q</p>',1);\nINSERT INTO cbt_jawaban VALUES ";
    for (int i = 0; i < 1500000; ++i) tiny += (i ? ",(" : "(") + std::to_string(i + 1) + ",2,'',0,1)";
    out.push_back({K::kZirEZE, "many tiny values", Dump(tiny + ";\n"), "terlalu banyak"});
  }
  // Four hundred thousand unclosed div tags in one question text.
  out.push_back({K::kZirEZE, "deep nesting",
                 Dump("INSERT INTO cbt_soal VALUES (1,1,'" + Repeat("<div>", 400000) + "',1);\n"),
                 "bersarang terlalu dalam"});
  out.push_back(
      {K::kZirEZE, "one huge text", Dump("INSERT INTO cbt_soal VALUES (1,1,'" + huge + "',1);\n"), "terlalu panjang"});
  out.push_back({K::kZirEZE, "many options", Dump(DumpRows(1, 10000)), "opsi jawaban"});
  out.push_back({K::kZirEZE, "many rows", Dump(DumpRows(10000, 4)), ""});
  {
    std::string sql = "INSERT INTO cbt_soal VALUES ";
    // Three questions carrying the dense text, as in the bank archive case.
    for (int q = 1; q <= 3; ++q) sql += (q > 1 ? ",(" : "(") + std::to_string(q) + ",1,'" + dense + "',1)";
    out.push_back({K::kZirEZE, "large texts", Dump(sql + ";\n"), ""});
  }

  // Word documents.
  json lines = json::array();
  // 500 questions written as plain lines, each a number, two choices and a key, giving 2000 lines
  // in all.
  for (int q = 1; q <= 500; ++q) {
    lines.push_back(std::to_string(q) + ". Soal nomor " + std::to_string(q));
    lines.push_back("A. satu");
    lines.push_back("B. dua");
    lines.push_back("Kunci: A");
  }
  // The long table as raw body XML: python-docx fills a table's cells in
  // time that grows with the square of its rows.
  std::string rows = "<w:tbl>";
  // A single table of 1100 one-cell rows, placed between the question line and its choice.
  for (int r = 0; r < 1100; ++r) {
    rows += "<w:tr><w:tc><w:p><w:r><w:t>baris " + std::to_string(r) + "</w:t></w:r></w:p></w:tc></w:tr>";
  }
  rows += "</w:tbl>";
  // Embedded content (w:altChunk): one HTML chunk of 1 MB named 100 times,
  // and a .docx inside a .docx ... five deep.
  json named = json::array();
  // A hundred altChunk blocks all name rIdHtml, whose single HTML part holds 1 MiB of 'a', which
  // is 100 MiB if every reference is expanded.
  for (int i = 0; i < 100; ++i) named.push_back(json{{"xml", "<w:altChunk r:id=\"rIdHtml\"/>"}});
  json repeated = {{"blocks", named}};
  repeated["chunks"]["rIdHtml"] = {
      {"target", "afchunk.htm"}, {"type", "text/html"}, {"text", "<p>1. " + std::string(1u << 20, 'a') + "</p>"}};
  json nested = {{"blocks", json::array({"1. Soal", "A. x", "Kunci: A"})}};
  // Each pass wraps the previous spec as an embedded .docx, so after five passes the innermost
  // question sits five documents below the outer one.
  for (int level = 0; level < 5; ++level) {
    json outer = {{"blocks", json::array({json{{"xml", "<w:altChunk r:id=\"rIdDocx\"/>"}}})}};
    outer["chunks"]["rIdDocx"] = {
        {"target", "chunk.docx"},
        {"type", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
        {"docx", nested}};
    nested = outer;
  }
  const auto docs = Docx(
      source_dir, {{"tiny.docx", {{"blocks", lines}}},
                   {"deep.docx", {{"blocks", json::array({json{{"xml", NestedTables(70)}}})}}},
                   {"huge.docx", {{"blocks", json::array({"1. " + std::string(5u << 20, 'a'), "A. x", "Kunci: A"})}}},
                   {"rows.docx", {{"blocks", json::array({"1. Soal", json{{"xml", rows}}, "A. x", "Kunci: A"})}}},
                   {"repeated.docx", repeated},
                   {"nested.docx", nested}});
  out.push_back({K::kWord, "many tiny values", docs.at("tiny.docx"), ""});
  out.push_back({K::kWord, "deep nesting", docs.at("deep.docx"), "bersarang terlalu dalam"});
  out.push_back({K::kWord, "one huge text", docs.at("huge.docx"), "terlalu panjang"});
  out.push_back({K::kWord, "many rows", docs.at("rows.docx"), "terlalu banyak baris"});
  out.push_back(
      {K::kWord, "embedded content named over and over", docs.at("repeated.docx"), "terlalu besar seluruhnya"});
  out.push_back({K::kWord, "embedded content nested deep", docs.at("nested.docx"), "bersarang lebih dari 4 tingkat"});
  return out;
}

// Only BadRequest and TooMany errors are caught: refusal takes the message and busy is true for
// TooMany, while any other exception propagates; ms covers the whole call, a refusal included.
ImportRun RunImport(const std::shared_ptr<database::DB>& db, const ImportShape& shape, const ImportTargets& targets) {
  ImportRun run;
  const auto start = std::chrono::steady_clock::now();
  try {
    switch (shape.kind) {
      case ImportKind::kBankArchive:
        bank::ArchiveService(db).ImportZorva(shape.upload, targets.user_id);
        break;
      case ImportKind::kBackup: {
        backup::BackupOptions options;
        // The backup service works inside three folders under targets.work.
        options.uploads = targets.work / "uploads";
        options.staging = targets.work / "staging";
        options.snapshots = targets.work / "snapshots";
        backup::BackupService(db, options).Import(shape.upload);
        break;
      }
      case ImportKind::kZirEZE:
        bank::ZirEZEImportService(db).ImportZirEZEZip(shape.upload, targets.user_id, true);
        break;
      case ImportKind::kWord:
        word::WordImportService(db).ImportQuestions(targets.word_bank_id, shape.upload);
        break;
    }
  } catch (const service::Error& e) {
    if (e.kind() != service::ErrorKind::BadRequest && e.kind() != service::ErrorKind::TooMany) throw;
    run.refusal = e.what();
    run.busy = e.kind() == service::ErrorKind::TooMany;
  }
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return run;
}

double PeakGrowthMiB(const std::function<void()>& f) {
  // Returns the kB number after a /proc/self/status key, or 0 when the key is absent.
  auto status_kb = [](const char* key) -> long {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return 0;
  };
  // Memory freed earlier goes back to the system first, so that an import
  // reusing it shows as growth.
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Growth is the peak resident size after f minus the resident size now, e.g. 200000 kB before
  // and a 712000 kB peak give 500 MiB.
  const long before = status_kb("VmRSS:");
  f();
  return static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
}

}  // namespace testsupport
