// Bank operations that touch media files, against the real server on a real
// PostgreSQL (PGHOST/PGPORT/PGUSER as for the integration tests), with 50,000
// questions of other banks in the database:
//   DELETE /api/admin/banks/:id            300 questions showing 300 images  <= 1 s
//   DELETE /api/admin/banks/:id/questions  the same                          <= 1 s
//   POST /api/admin/banks/:id/duplicate    500 questions x 5 options, 300 files <= 3 s
//   POST /api/admin/banks/:id/audit        1,000 questions (median of 5)     <= 200 ms
// Run: build/bin/bench_bank_media. Exit code 1 when a target is missed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;

// Seeds fifty unrelated banks with 50,000 questions, then builds four target banks and times one
// admin route on each against the live server. MakeBank inserts a bank's questions and options in
// set-based SQL and writes the image files its content points to, under the server's working
// directory. Timed sends one request and hands back its time and status. The report lambda folds
// each result into a single pass flag that decides the exit code. The two delete cases also print
// how many files remain in the bank's media folder.
std::string BankId(testsupport::TestDatabase& db, const std::string& code) {
  return db.db().Run([&](pqxx::nontransaction& n) {
    return std::string(n.exec_params("SELECT id FROM question_banks WHERE code = $1", code)[0][0].c_str());
  });
}

// A bank of n questions (each with `options` options); the first `files` show
// one picture of the bank's folder each, written to disk under workdir.
std::string MakeBank(testsupport::TestDatabase& db, const std::string& workdir, const std::string& code, int n,
                     int options, int files) {
  // The code is spliced unescaped into the SQL and also serves as the slug, so callers pass plain
  // fixed codes such as "DEL".
  db.Exec("INSERT INTO question_banks (owner_id, code, title, slug) VALUES (1, '" + code + "', 'Bank " + code + "', '" +
          code + "')");
  // The id is read back by code, so the code must be unique among banks for row [0][0] to be this
  // bank.
  const std::string id = BankId(db, code);
  // The folder is relative to workdir; the same string, with a leading slash, is written into each
  // img src, so the files on disk match the references in the content.
  const std::string folder = "uploads/banks/" + id + "/media";
  // Question q gets an img of f<q>.png when q <= files, otherwise a formula text. With n = 300 and
  // files = 300, every question shows one picture.
  db.Exec(
      "INSERT INTO questions (bank_id, type, content, weight, explanation, answer_key, created_at, updated_at) "
      "SELECT " +
      id + ", 'multiple_choice', CASE WHEN q <= " + std::to_string(files) +
      " THEN '<p>Soal ' || q || '</p><img src=\"/" + folder +
      "/f' || q || '.png\">' ELSE '<p>Soal ' || q || ' \\(x^2\\)</p>' END, 1, '<p>Bahas</p>', '[]', now(), now() "
      "FROM generate_series(1, " +
      std::to_string(n) + ") q");
  // Every question of the bank gets `options` rows, and o = 1 marks the first as correct. For DUP
  // this is 500 x 5 = 2,500 rows.
  if (options > 0) {
    db.Exec(
        "INSERT INTO question_options (question_id, option_text, is_correct, score, created_at, updated_at) "
        "SELECT q.id, '<p>Pilihan ' || o || '</p>', o = 1, 0, now(), now() FROM questions q, generate_series(1, " +
        std::to_string(options) + ") o WHERE q.bank_id = " + id + " ORDER BY q.id, o");
  }
  // The folders are made first because ofstream does not create missing directories.
  fs::create_directories(fs::path(workdir) / folder);
  for (int i = 1; i <= files; ++i) {
    // Each file is 2,048 bytes of 'x'; only its presence matters for the files-left count.
    std::ofstream(fs::path(workdir) / folder / ("f" + std::to_string(i) + ".png")) << std::string(2048, 'x');
  }
  return id;
}

// The time spans the whole round trip, body included. POST carries "{}" and other methods an empty
// body. A non-200 reply is logged but its time is still returned; report then fails it on status.
double Timed(testsupport::HttpClient& c, const std::string& method, const std::string& path, long* status) {
  const auto start = std::chrono::steady_clock::now();
  auto res = c.Request(method, path, method == "POST" ? "{}" : "", {{"Content-Type", "application/json"}});
  const auto end = std::chrono::steady_clock::now();
  *status = res.status;
  if (res.status != 200)
    std::fprintf(stderr, "%s %s: %ld %s\n", method.c_str(), path.c_str(), res.status, res.body.c_str());
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// A missing folder counts as 0 files, which is also what a delete that removes the whole folder
// leaves. Only direct entries are counted.
std::size_t FilesIn(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

int main() {
  testsupport::TestDatabase db;
  // A start failure exits with 2, kept apart from the 1 that means a missed target.
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!server.Start()) {
    std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
    return 2;
  }
  const std::string work = server.workdir();
  // 50,000 questions of other banks, some naming files of their own folders.
  db.Exec(
      "INSERT INTO question_banks (owner_id, code, title, slug) "
      "SELECT 1, 'OTHER' || b, 'Lain ' || b, 'lain-' || b FROM generate_series(1, 50) b");
  // Questions go round-robin to the 50 banks via min(id) + q % 50, which relies on their ids being
  // consecutive. Every tenth question names a g<q>.png in its own bank's folder, and no such file
  // is written.
  db.Exec(
      "INSERT INTO questions (bank_id, type, content, weight, answer_key, created_at, updated_at) "
      "SELECT (SELECT min(id) FROM question_banks) + (q % 50), 'multiple_choice', "
      "'<p>Soal lain nomor ' || q || ' dengan teks yang cukup panjang untuk dibaca.</p>' || "
      "CASE WHEN q % 10 = 0 THEN '<img src=\"/uploads/banks/' || ((SELECT min(id) FROM question_banks) + (q % 50)) "
      "|| '/media/g' || q || '.png\">' ELSE '' END, 1, '[]', now(), now() FROM generate_series(1, 50000) q");
  // This runs before the target banks exist, so it gives only the 50,000 other questions four
  // options each (200,000 rows).
  db.Exec(
      "INSERT INTO question_options (question_id, option_text, is_correct, score) "
      "SELECT q.id, 'Pilihan ' || o, o = 1, 0 FROM questions q, generate_series(1, 4) o");

  // DEL and EMPTY are built alike, so the two delete routes work on equal data in separate
  // folders.
  const std::string del = MakeBank(db, work, "DEL", 300, 4, 300);
  const std::string empty = MakeBank(db, work, "EMPTY", 300, 4, 300);
  const std::string dup = MakeBank(db, work, "DUP", 500, 5, 300);
  const std::string audit = MakeBank(db, work, "AUDIT", 1000, 4, 0);
  // Statistics are refreshed for the freshly loaded rows before anything is timed.
  db.Exec("ANALYZE");

  testsupport::HttpClient c(server.base_url());
  c.SetToken(testsupport::StaffToken("admin"));
  bool ok = true;
  auto report = [&](const char* name, double ms, double target, long status, const std::string& extra) {
    const bool pass = ms <= target && status == 200;
    ok = ok && pass;
    std::printf("%-48s %8.1f ms  (target <= %.0f ms) %s%s\n", name, ms, target, pass ? "ok" : "MISSED", extra.c_str());
  };
  long status = 0;
  double ms = Timed(c, "DELETE", "/api/admin/banks/" + del, &status);
  report("delete bank: 300 questions, 300 images", ms, 1000, status,
         "  files left " + std::to_string(FilesIn(fs::path(work) / ("uploads/banks/" + del + "/media"))));
  ms = Timed(c, "DELETE", "/api/admin/banks/" + empty + "/questions", &status);
  report("empty bank: 300 questions, 300 images", ms, 1000, status,
         "  files left " + std::to_string(FilesIn(fs::path(work) / ("uploads/banks/" + empty + "/media"))));
  ms = Timed(c, "POST", "/api/admin/banks/" + dup + "/duplicate", &status);
  report("duplicate: 500 questions x 5 options, 300 files", ms, 3000, status, "");
  std::vector<double> runs;
  // The five times are sorted and runs[2] is the median; `status` holds only the last run's code.
  for (int i = 0; i < 5; ++i) runs.push_back(Timed(c, "POST", "/api/admin/banks/" + audit + "/audit", &status));
  std::sort(runs.begin(), runs.end());
  report("rule audit: 1,000 questions (median of 5)", runs[2], 200, status, "");
  return ok ? 0 : 1;
}
