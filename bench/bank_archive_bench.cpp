// Bank archives and ZirEZE backups on a real PostgreSQL (PGHOST/PGPORT/PGUSER as
// for the integration tests), each beside a reference measured in the same
// run on the same machine:
//
//   export   a bank of 2,000 questions with 300 MB of     <= 1.2 x `zip -r -6` of the
//            media in 600 files (ExportZorva)                same folder and data.json
//   restore  that archive (ImportZorva)                   <= 2 x (the bare inserts of
//                                                             the same rows + `cp -r`)
//   ZirEZE   a dump of 50,000 questions (ImportZirEZEZip) <= 2 x the bare inserts of
//                                                             the same rows
//   memory   growth during the export and the restore     <= 64 MB (streamed, not
//            (the archive bytes already in memory)            buffered)
//
// The three are timed in this process on the services, as the handlers call
// them, with the upload already in memory: the HTTP layer receives a request's
// whole body before any handler runs, at a speed of its own. The same three
// through the real server (curl, download saved to disk, upload from disk)
// are printed after them for information. The media are incompressible (like
// real pictures and sound); the bare inserts are multi-row INSERT statements
// with bound values, 1,000 rows per statement, in one transaction (rolled
// back). Needs zip, unzip, cp and curl.
// Run: build/bin/bench_bank_archive [--quick]. Exit code 1 when a target is missed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "bench/common/bench_support.h"
#include "internal/service/bank/archive_service.h"
#include "internal/service/bank/zireze_import_service.h"
#include "internal/utils/tempfile/temp_file.h"
#include "internal/utils/zip/writer.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::Ms;
using benchsupport::Noise;
using benchsupport::PeakRss;

double RunTimed(const std::string& cmd, const std::string& dir) {
  return benchsupport::RunTimed(cmd, dir, std::chrono::seconds(600));
}

// Rows inserted the plain way: multi-row INSERT statements with bound values.
class BareInsert {
 public:
  BareInsert(pqxx::work& tx, std::string table, std::vector<std::string> columns)
      : tx_(tx), table_(std::move(table)), columns_(std::move(columns)) {}
  ~BareInsert() { Flush(); }
  void Row(std::vector<std::optional<std::string>> values) {
    for (auto& v : values) params_.push_back(std::move(v));
    if (++rows_ == 1000) Flush();
  }
  void Flush() {
    if (rows_ == 0) return;
    std::string sql = "INSERT INTO " + table_ + " (";
    for (std::size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", " : "") + columns_[i];
    sql += ") VALUES ";
    std::size_t p = 0;
    for (std::size_t r = 0; r < rows_; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t c = 0; c < columns_.size(); ++c) sql += (c ? ", $" : "$") + std::to_string(++p);
      sql += ")";
    }
    tx_.exec_params(sql, pqxx::prepare::make_dynamic_params(params_));
    params_.clear();
    rows_ = 0;
  }

 private:
  pqxx::work& tx_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<std::optional<std::string>> params_;
  std::size_t rows_ = 0;
};

// Thrown to roll a measuring transaction back.
struct Undo {};

std::optional<std::string> Field(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return std::string(f.c_str());
}

// Inserts the rows of bank `bank` again (as a new bank) the plain way and
// rolls back; returns the time of the inserts in ms.
double BareBankInserts(database::DB& db, const std::string& bank) {
  double ms = 0;
  try {
    db.Tx([&](pqxx::work& tx) {
      const auto bank_row = tx.exec(
          "SELECT owner_id, subject_id, code, title, slug, total_questions FROM question_banks WHERE id = " + bank)[0];
      const auto passages =
          tx.exec("SELECT title, content FROM question_passages WHERE bank_id = " + bank + " ORDER BY id");
      const auto qs = tx.exec(
          "SELECT id, type, content, explanation, answer_key::text, chapter, difficulty_level FROM questions "
          "WHERE bank_id = " +
          bank + " ORDER BY id");
      const auto os = tx.exec(
          "SELECT o.question_id, o.option_text, o.is_correct FROM question_options o JOIN questions q ON "
          "q.id = o.question_id WHERE q.bank_id = " +
          bank + " ORDER BY o.id");
      const auto t0 = Clock::now();
      const std::string nb =
          tx.exec_params1(
                "INSERT INTO question_banks (owner_id, subject_id, code, title, slug, total_questions, created_at, "
                "updated_at) VALUES ($1, $2, $3 || '_bare', $4, $5 || '-bare', $6, now(), now()) RETURNING id",
                Field(bank_row[0]), Field(bank_row[1]), Field(bank_row[2]), Field(bank_row[3]), Field(bank_row[4]),
                Field(bank_row[5]))[0]
              .c_str();
      {
        BareInsert p(tx, "question_passages", {"bank_id", "title", "content", "created_at", "updated_at"});
        for (const auto& r : passages) p.Row({nb, Field(r[0]), Field(r[1]), "now", "now"});
      }
      long long next = tx.exec_params1(
                             "SELECT nextval(pg_get_serial_sequence('questions', 'id')) FROM generate_series(1, "
                             "$1::bigint) ORDER BY 1 LIMIT 1",
                             static_cast<long long>(qs.size()))[0]
                           .as<long long>();
      std::map<std::string, long long> new_id;
      {
        BareInsert q(tx, "questions",
                     {"id", "bank_id", "type", "content", "explanation", "answer_key", "chapter", "difficulty_level",
                      "weight", "created_at", "updated_at"});
        for (const auto& r : qs) {
          new_id[r[0].c_str()] = next;
          q.Row({std::to_string(next++), nb, Field(r[1]), Field(r[2]), Field(r[3]), Field(r[4]), Field(r[5]),
                 Field(r[6]), "1", "now", "now"});
        }
      }
      {
        BareInsert o(tx, "question_options",
                     {"question_id", "option_text", "is_correct", "score", "created_at", "updated_at"});
        for (const auto& r : os) {
          o.Row({std::to_string(new_id[r[0].c_str()]), Field(r[1]), Field(r[2]), "0", "now", "now"});
        }
      }
      ms = Ms(t0, Clock::now());
      throw Undo{};
    });
  } catch (const Undo&) {
  }
  return ms;
}

// The same rows as the ZirEZE dump below, inserted the plain way (rolled back).
double BareZirezeInserts(database::DB& db, int modules, int topics, int questions) {
  double ms = 0;
  try {
    db.Tx([&](pqxx::work& tx) {
      const auto t0 = Clock::now();
      {
        BareInsert s(tx, "subjects", {"code", "name", "category", "created_at"});
        for (int m = 1; m <= modules; ++m)
          s.Row({"BARE-" + std::to_string(m), "Modul " + std::to_string(m), "Wajib", "now"});
      }
      const long long first_bank =
          tx.exec("SELECT coalesce(max(id), 0) + 1000 FROM question_banks")[0][0].as<long long>();
      {
        BareInsert bk(tx, "question_banks",
                      {"id", "owner_id", "code", "title", "slug", "total_questions", "total_score", "passing_grade",
                       "question_config", "is_active", "created_at", "updated_at"});
        for (int t = 1; t <= topics; ++t) {
          bk.Row({std::to_string(first_bank + t), "1", "BARE-" + std::to_string(t), "Topik " + std::to_string(t),
                  "bare-" + std::to_string(t), "100", "100", "75", "{}", "true", "now", "now"});
        }
      }
      const long long first_q = tx.exec("SELECT coalesce(max(id), 0) + 1000 FROM questions")[0][0].as<long long>();
      {
        BareInsert qs(tx, "questions",
                      {"id", "bank_id", "type", "content", "difficulty_level", "answer_key", "weight", "created_at",
                       "updated_at"});
        for (int q = 1; q <= questions; ++q) {
          qs.Row({std::to_string(first_q + q), std::to_string(first_bank + 1 + (q - 1) / 100), "multiple_choice",
                  "<p>Soal nomor " + std::to_string(q) +
                      " tentang sejarah kerajaan di Nusantara, pilih jawaban yang paling tepat.</p>",
                  "sedang", "[]", "1", "now", "now"});
        }
      }
      {
        BareInsert os(tx, "question_options",
                      {"question_id", "option_text", "is_correct", "score", "created_at", "updated_at"});
        for (int q = 1; q <= questions; ++q) {
          for (int o = 1; o <= 4; ++o) {
            os.Row({std::to_string(first_q + q),
                    "<p>Pilihan " + std::to_string(o) + " untuk soal " + std::to_string(q) + "</p>",
                    o == 1 ? "true" : "false", "0", "now", "now"});
          }
        }
      }
      ms = Ms(t0, Clock::now());
      throw Undo{};
    });
  } catch (const Undo&) {
  }
  return ms;
}

std::string ZirezeDump(int modules, int topics, int questions) {
  std::string dump = "-- ZirEZE backup\nINSERT INTO `cbt_modul` VALUES ";
  for (int m = 1; m <= modules; ++m) {
    dump += (m > 1 ? ",(" : "(") + std::to_string(m) + ",'Modul " + std::to_string(m) + "',1)";
  }
  dump += ";\nINSERT INTO `cbt_topik` VALUES ";
  for (int t = 1; t <= topics; ++t) {
    dump += (t > 1 ? ",(" : "(") + std::to_string(t) + "," + std::to_string(1 + t % modules) + ",'Topik " +
            std::to_string(t) + "','',1)";
  }
  dump += ";\n";
  std::string soal, jawaban;
  for (int q = 1; q <= questions; ++q) {
    const int t = 1 + (q - 1) / 100;
    soal +=
        (q - 1) % 1000 == 0 ? (q > 1 ? ";\nINSERT INTO `cbt_soal` VALUES " : "INSERT INTO `cbt_soal` VALUES ") : ",";
    soal += "(" + std::to_string(q) + "," + std::to_string(t) + ",'<p>Soal nomor " + std::to_string(q) +
            " tentang sejarah kerajaan di Nusantara, pilih jawaban yang paling tepat.</p>" +
            (q % 50 == 0 ? "<img src=\"[base_url]/uploads/topik_" + std::to_string(t) + "/peta.png\">" : "") +
            "',1,'','2',1,'')";
    for (int o = 1; o <= 4; ++o) {
      const int id = (q - 1) * 4 + o;
      jawaban += (id - 1) % 1000 == 0
                     ? (id > 1 ? ";\nINSERT INTO `cbt_jawaban` VALUES " : "INSERT INTO `cbt_jawaban` VALUES ")
                     : ",";
      jawaban += "(" + std::to_string(id) + "," + std::to_string(q) + ",'<p>Pilihan " + std::to_string(o) +
                 " untuk soal " + std::to_string(q) + "</p>'," + (o == 1 ? "1" : "0") + ",1)";
    }
  }
  return dump + soal + ";\n" + jawaban + ";\n";
}

std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One request made with curl: its status and time as curl measures them, and
// the peak growth of the server's resident memory meanwhile.
std::string Curl(const std::string& args, const std::string& dir, int server_pid) {
  PeakRss mem(server_pid);
  auto r =
      testsupport::RunProgram("/bin/sh", {"-c", "curl -s -H 'Expect:' -w '%{http_code} in %{time_total} s' " + args},
                              {{"PATH", "/usr/bin:/bin"}}, fs::absolute(dir).string(), std::chrono::seconds(900));
  const double growth = mem.Stop();
  return r.out + ", server memory +" + std::to_string(static_cast<int>(growth)) + " MiB";
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int questions = 2000, files = quick ? 60 : 600, zquestions = quick ? 5000 : 50000;
  const int modules = 5, topics = zquestions / 100;
  const std::size_t file_bytes = 500 * 1024;

  testsupport::TestDatabase db;
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!benchsupport::StartServer(server)) return 2;
  // The services work relative to the working folder, as the server does.
  const fs::path work = server.workdir();
  fs::current_path(work);
  const std::string token = testsupport::StaffToken("admin");
  const std::string auth = "-H 'Authorization: Bearer " + token + "' ";
  benchsupport::Figures fig;

  // ---- the bank: 2,000 questions (4 options each), 10 passages, 600 files ----
  db.Exec("INSERT INTO subjects (code, name) VALUES ('ARSIP-BIO', 'Biologi Arsip')");
  db.Exec(
      "INSERT INTO question_banks (owner_id, subject_id, code, title, slug, total_questions) "
      "SELECT 1, id, 'ARSIP', 'Bank Arsip', 'bank-arsip', " +
      std::to_string(questions) + " FROM subjects WHERE code = 'ARSIP-BIO'");
  const std::string bank = db.db().Run([](pqxx::nontransaction& n) {
    return std::string(n.exec("SELECT id FROM question_banks WHERE code = 'ARSIP'")[0][0].c_str());
  });
  const std::string folder = "uploads/banks/" + bank + "/media";
  db.Exec("INSERT INTO question_passages (bank_id, title, content) SELECT " + bank +
          ", 'Bacaan ' || p, '<p>Bacaan nomor ' || p || ' tentang sel dan jaringan &amp; fungsinya.</p>' "
          "FROM generate_series(1, 10) p");
  db.Exec(
      "INSERT INTO questions (bank_id, passage_id, type, content, weight, explanation, answer_key, chapter, "
      "difficulty_level, created_at, updated_at) SELECT " +
      bank +
      ", CASE WHEN q % 20 = 0 THEN (SELECT min(id) FROM question_passages) + (q % 10) END, "
      "'multiple_choice', '<p>Soal nomor ' || q || ': organel manakah yang berperan &lt;utama&gt; pada "
      "respirasi sel?</p>' || CASE WHEN q <= " +
      std::to_string(files) + " THEN '<img src=\"/" + folder +
      "/f' || q || '.png\">' ELSE '' END, 1, '<p>Pembahasan soal ' || q || '</p>', '[]', 'Bab ' || (q % 12), "
      "'sedang', now(), now() FROM generate_series(1, " +
      std::to_string(questions) + ") q");
  db.Exec(
      "INSERT INTO question_options (question_id, option_text, is_correct, score, created_at, updated_at) "
      "SELECT q.id, '<p>Pilihan ' || o || ' untuk soal ' || q.id || '</p>', o = 1, 0, now(), now() "
      "FROM questions q, generate_series(1, 4) o WHERE q.bank_id = " +
      bank + " ORDER BY q.id, o");
  fs::create_directories(folder);
  for (int i = 1; i <= files; ++i) {
    std::ofstream(fs::path(folder) / ("f" + std::to_string(i) + ".png"), std::ios::binary)
        << Noise(file_bytes, static_cast<std::uint64_t>(i));
  }
  db.Exec("ANALYZE");
  std::printf("bank %s: %d questions, %d options, %d files of %zu KiB (%.0f MB)\n", bank.c_str(), questions,
              questions * 4, files, file_bytes / 1024, files * file_bytes / 1e6);
  bank::ArchiveService archives(db.shared());
  bank::ZirEZEImportService zireze(db.shared());
  const int self = static_cast<int>(::getpid());

  // ---- export, and zip -r -6 of the same folder and data.json ----
  RunTimed("cat " + folder + "/* > /dev/null", ".");  // the same warm page cache for both
  PeakRss export_mem(self);
  auto a = Clock::now();
  auto file = archives.ExportZorva(bank::Caller{1, "admin"}, std::stoull(bank));
  auto b = Clock::now();
  const double export_growth = export_mem.Stop();
  const double export_ms = Ms(a, b);
  fs::create_directories("reference");
  fs::copy_file(file->path(), "reference/export.zorva", fs::copy_options::overwrite_existing);
  file.reset();
  RunTimed("unzip -q export.zorva data.json && cp -r ../" + folder + " media", "reference");
  const double data_kb = static_cast<double>(fs::file_size("reference/data.json")) / 1024.0;
  const double zip_ms = RunTimed("zip -r -6 -q ref.zip data.json media", "reference");
  fig.Report("export (ExportZorva)", export_ms, zip_ms, 1.2,
             "archive " + std::to_string(fs::file_size("reference/export.zorva") / 1000000) + " MB, data.json " +
                 std::to_string(static_cast<int>(data_kb)) + " KB; zip -6 " +
                 std::to_string(fs::file_size("reference/ref.zip") / 1000000) + " MB");
  fig.Memory("export", export_growth);

  // ---- restore, and the bare inserts of the same rows plus cp -r ----
  const std::string archive = ReadWhole("reference/export.zorva");
  PeakRss restore_mem(self);
  a = Clock::now();
  const auto restored = archives.ImportZorva(archive, 1);
  b = Clock::now();
  const double restore_growth = restore_mem.Stop();
  const double restore_ms = Ms(a, b);
  const double insert_ms = BareBankInserts(db.db(), bank);
  const double cp_ms = RunTimed("cp -r ../" + folder + " copied", "reference");
  fig.Report("restore (ImportZorva)", restore_ms, insert_ms + cp_ms, 2.0,
             "inserts " + std::to_string(static_cast<int>(insert_ms)) + " ms + cp -r " +
                 std::to_string(static_cast<int>(cp_ms)) + " ms; " + std::to_string(restored.media_files) +
                 " media files");
  fig.Memory("restore", restore_growth);

  // ---- a ZirEZE dump of 50,000 questions ----
  const std::string dump = ZirezeDump(modules, topics, zquestions);
  {
    zipfile::Writer zw("reference/zireze.zip");
    zw.AddBytes("backup/zyacbt.sql", dump);
    zw.Finish();
  }
  const std::string zip = ReadWhole("reference/zireze.zip");
  PeakRss zmem(self);
  a = Clock::now();
  const auto summary = zireze.ImportZirEZEZip(zip, 1, true);
  b = Clock::now();
  const double zgrowth = zmem.Stop();
  const double zireze_ms = Ms(a, b);
  const double zinsert_ms = BareZirezeInserts(db.db(), modules, topics, zquestions);
  fig.Report("ZirEZE import (ImportZirEZEZip)", zireze_ms, zinsert_ms, 2.0,
             std::to_string(summary.total_questions) + " questions, " + std::to_string(summary.total_options) +
                 " options, " + std::to_string(summary.total_banks) + " banks, dump " +
                 std::to_string(dump.size() / 1000000) + " MB");
  // The rows of the dump are held until the transaction (the text never is).
  fig.Memory("ZirEZE import", zgrowth, false);

  // ---- the same through the real server, for information ----
  const std::string url = server.base_url() + "/api/admin/banks/";
  const int spid = server.pid();
  std::printf("through HTTP (curl), for information:\n  export download     %s\n",
              Curl(auth + "-o got.zorva " + url + bank + "/export-archive", "reference", spid).c_str());
  std::printf("  restore with upload %s\n",
              Curl(auth + "-o /dev/null -F 'file=@export.zorva' " + url + "import-archive", "reference", spid).c_str());
  std::printf("  ZirEZE with upload  %s\n",
              Curl(auth + "-o /dev/null -F 'file=@zireze.zip' " + url + "import-zireze", "reference", spid).c_str());
  return fig.ok ? 0 : 1;
}
