// Every import kind (bank archive, backup restore, ZirEZE dump, Word
// document) with uploads of every shape that grows memory (the tests'
// shapes: many tiny values, deep nesting, one huge text, many options, many
// rows), run in process against a throwaway PostgreSQL (PGHOST/PGPORT/PGUSER
// as for the integration tests). For each: the answer (taken, or refused with
// its sentence), the time and the growth of the process's peak resident
// memory; then the taken shapes two at a time; then many imports at once
// (small ZirEZE backups, Word documents of large pictures: the server's
// import budget takes what fits and refuses the rest as 429); then a soak of
// imports one after another (30 refused archives, 90 small imports), with
// the resident memory after each ten. Targets: one import grows the process
// by at most 256 MiB, two at once by at most 512 MiB, any number at once by at
// most the import budget (640 MiB); after the soak the process is within
// 48 MiB of where it started.
// Then floods of streamed lists that nobody reads, against the real server
// on the same database: one account's question list asked on 300 connections
// (25,000 questions of 4 KB) and on 40 (40 questions of 1.5 MB), and 40
// accounts with one such stream each. Targets: one account's flood grows the
// server by at most 32 MiB (its few streams open; each of the others reads
// its first page before it is answered 429), the streams of many accounts by
// at most 4 MiB each, and 10 seconds after the clients left the server is
// within 32 MiB of where it started.
// Run: build/bin/bench_import_memory. Exit code 1 when a target is missed.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_support.h"
#include "internal/database/migrate.h"
#include "internal/service/importing/import_budget.h"
#include "internal/utils/memory/give_back.h"
#include "tests/support/import_shapes.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/sql.h"

namespace {

constexpr double kBudgetMiB = 256;
constexpr double kSoakKeptMiB = 48;

double ResidentMiB() { return static_cast<double>(memory::ResidentBytes()) / (1 << 20); }

std::string Repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A GET whose answer the client never reads; the status of its head (0 when
// none came) and the socket, left open.
struct Unread {
  int fd = -1;
  int status = 0;
};
Unread UnreadGet(int port, const std::string& path, const std::string& token) {
  Unread u;
  u.fd = testsupport::ConnectLoopback(port, std::chrono::seconds(30));
  if (u.fd < 0) return u;
  testsupport::SendAll(u.fd, "GET " + path + " HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  u.status = testsupport::ReadAnswer(u.fd).status;
  return u;
}

// Floods of streamed lists nobody reads, against the real server; false when
// a target is missed.
bool UnreadStreams(testsupport::TestDatabase& db) {
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!benchsupport::StartServer(server)) return false;
  auto one = [&](const std::string& sql) { return testsupport::One(db, sql); };
  const std::string subject = one("INSERT INTO subjects (code, name) VALUES ('ARUS', 'Arus') RETURNING id");
  auto bank = [&](const std::string& code, const std::string& rows) {
    const std::string id = one("INSERT INTO question_banks (owner_id, subject_id, code, title, slug) VALUES (1, " +
                               subject + ", '" + code + "', '" + code + "', '" + code + "') RETURNING id");
    db.Exec("INSERT INTO questions (bank_id, type, content, answer_key, difficulty_level) SELECT " + id + rows);
    return "/api/admin/banks/" + id + "/questions";
  };
  const std::string many = bank("RIBUAN",
                                ", 'essay', '<p>' || i || repeat('x', 4000) || '</p>', '[]', 'sedang' "
                                "FROM generate_series(1, 25000) i");
  const std::string thick = bank("TEBAL",
                                 ", 'essay', '<p>' || i || repeat('x', 1500000) || '</p>', '[]', 'sedang' "
                                 "FROM generate_series(1, 40) i");
  // Forty accounts that reach the banks (administrators: a teacher needs
  // the bank shared).
  std::vector<std::string> accounts;
  for (int t = 0; t < 40; ++t) {
    accounts.push_back(testsupport::StaffToken(
        "admin",
        std::stoull(one("INSERT INTO users (name, email, password_hash, role) VALUES ('Staf " + std::to_string(t) +
                        "', 'staf.arus" + std::to_string(t) + "@sekolah.local', 'x', 'admin') RETURNING id"))));
  }
  const std::string admin = testsupport::StaffToken("admin", 1);
  const double start = benchsupport::RssMiB(server.pid());

  struct Flood {
    const char* name;
    std::string path;
    int connections;
    bool one_account;
  };
  const std::vector<Flood> floods = {
      {"one account, 25,000 x 4 KB", many, 300, true},
      {"one account, 40 x 1.5 MB", thick, 40, true},
      {"40 accounts, 40 x 1.5 MB", thick, 40, false},
  };
  bool ok = true;
  std::printf("\n%-28s %6s %6s %6s %12s %10s %12s\n", "unread streams", "asked", "open", "429", "peak growth",
              "per open", "kept after");
  for (const auto& f : floods) {
    std::vector<Unread> held;
    std::map<int, int> statuses;
    benchsupport::PeakRss peak(server.pid());
    for (int i = 0; i < f.connections; ++i) {
      Unread u = UnreadGet(server.port(), f.path,
                           f.one_account ? admin : accounts[static_cast<std::size_t>(i) % accounts.size()]);
      ++statuses[u.status];
      if (u.status == 200) {
        held.push_back(u);
      } else if (u.fd >= 0) {
        ::close(u.fd);
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the held answers fill what the sockets take
    const double growth = peak.Stop();
    for (auto& u : held) ::close(u.fd);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double kept = benchsupport::RssMiB(server.pid()) - start;
    const double per_open = held.empty() ? 0 : growth / static_cast<double>(held.size());
    const bool pass =
        (f.one_account ? growth <= 32 : per_open <= 4) && kept <= 32 && statuses[200] + statuses[429] == f.connections;
    ok = ok && pass;
    std::printf("%-28s %6d %6d %6d %8.1f MiB %6.1f MiB %8.1f MiB%s\n", f.name, f.connections, statuses[200],
                statuses[429], growth, per_open, kept, pass ? "" : "  MISSED");
  }
  server.Stop();
  return ok;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  memory::TuneAllocator();  // as the server does at start
  testsupport::TestDatabase db;
  database::AutoMigrate(db.db());
  db.Exec("INSERT INTO users (id, name, email, password_hash, role) VALUES (1, 'Admin', 'a@x', 'x', 'admin')");
  db.Exec("INSERT INTO question_banks (id, owner_id, code, title, slug) VALUES (1, 1, 'WORD', 'Word', 'word')");
  testsupport::ImportTargets targets;
  targets.user_id = 1;
  targets.word_bank_id = 1;
  targets.work = fs::temp_directory_path() / ("zv-import-memory-bench-" + std::to_string(::getpid()));
  fs::create_directories(targets.work);

  const auto shapes = testsupport::ImportShapes(ZV_SOURCE_DIR);
  bool ok = true;
  std::printf("%-15s %-17s %10s %9s %12s  %s\n", "kind", "shape", "upload", "time", "peak growth", "answer");
  for (const auto& s : shapes) {
    testsupport::ImportRun run;
    const double growth = testsupport::PeakGrowthMiB([&] { run = testsupport::RunImport(db.shared(), s, targets); });
    const bool pass = growth <= kBudgetMiB && (run.refusal.empty() == s.refusal.empty());
    ok = ok && pass;
    std::printf("%-15s %-17s %8.2f MB %7.0f ms %8.1f MiB  %s%s\n", testsupport::KindName(s.kind), s.shape.c_str(),
                static_cast<double>(s.upload.size()) / 1e6, run.ms, growth,
                run.refusal.empty() ? "taken" : ("400 \"" + run.refusal + "\"").c_str(), pass ? "" : "  MISSED");
  }
  for (const auto& s : shapes) {
    if (!s.refusal.empty()) continue;
    double ms = 0;
    const double growth = testsupport::PeakGrowthMiB([&] {
      auto other = std::async(std::launch::async, [&] { return testsupport::RunImport(db.shared(), s, targets); });
      ms = testsupport::RunImport(db.shared(), s, targets).ms;
      ms = std::max(ms, other.get().ms);
    });
    const bool pass = growth <= 2 * kBudgetMiB;
    ok = ok && pass;
    std::printf("%-15s %-17s %8.2f MB %7.0f ms %8.1f MiB  two at once%s\n", testsupport::KindName(s.kind),
                s.shape.c_str(), static_cast<double>(s.upload.size()) / 1e6, ms, growth, pass ? "" : "  MISSED");
  }

  // Many at once.
  using K = testsupport::ImportKind;
  const double server_budget = static_cast<double>(importing::ImportBudget::Server().capacity()) / (1 << 20);
  struct AtOnce {
    const char* name;
    testsupport::ImportShape shape;
    int n;
  };
  const std::string small_zip = testsupport::ZirEZEUpload(testsupport::ZirEZERows(40, 4));
  const std::vector<AtOnce> at_once = {
      {"small ZirEZE", {K::kZirEZE, "small", small_zip, ""}, 20},
      {"small ZirEZE", {K::kZirEZE, "small", small_zip, ""}, 60},
      {"Word, 15 pictures of 15 MB", {K::kWord, "pictures", testsupport::WordWithPictures(15, 15u << 20), ""}, 10},
  };
  std::printf("\n%-28s %6s %10s %9s %12s %10s  %s\n", "at once", "count", "upload", "time", "peak growth", "kept",
              "answers");
  for (const auto& a : at_once) {
    int taken = 0, busy = 0, refused = 0;
    const double start = ResidentMiB();
    const auto t0 = std::chrono::steady_clock::now();
    const double growth = testsupport::PeakGrowthMiB([&] {
      std::vector<std::future<testsupport::ImportRun>> runs;
      for (int i = 0; i < a.n; ++i) {
        runs.push_back(
            std::async(std::launch::async, [&] { return testsupport::RunImport(db.shared(), a.shape, targets); }));
      }
      for (auto& r : runs) {
        const auto run = r.get();
        run.busy ? ++busy : run.refusal.empty() ? ++taken : ++refused;
      }
    });
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    memory::GiveBack();
    const double kept = ResidentMiB() - start;
    const bool pass = growth <= server_budget;
    ok = ok && pass;
    std::printf("%-28s %6d %8.2f MB %7.0f ms %8.1f MiB %6.1f MiB  %d taken, %d refused, %d busy (429)%s\n", a.name, a.n,
                static_cast<double>(a.shape.upload.size()) / 1e6, ms, growth, kept, taken, refused, busy,
                pass ? "" : "  MISSED");
  }

  // A soak: 30 refused archives, then 90 small imports, one after another.
  const testsupport::ImportShape refused_archive{
      K::kBankArchive, "refused",
      testsupport::BankArchiveUpload(R"({"type":"essay","content":"<div>)" + Repeat("<b>", 250) + "</div>" +
                                     Repeat("<p>x</p>", 7500) + R"("})"),
      "berlipat ganda"};
  const testsupport::ImportShape small_import{K::kZirEZE, "small",
                                              testsupport::ZirEZEUpload(testsupport::ZirEZERows(20, 4)), ""};
  const double soak_start = ResidentMiB();
  std::printf("\nsoak, one after another (resident memory above the start after each ten, MiB):");
  double soak_ms = 0;
  for (int i = 0; i < 120; ++i) {
    const auto run = testsupport::RunImport(db.shared(), i < 30 ? refused_archive : small_import, targets);
    soak_ms += run.ms;
    if ((i < 30) == run.refusal.empty()) {
      ok = false;
      std::printf("\n  import %d: unexpected answer \"%s\"", i + 1, run.refusal.c_str());
    }
    if (i % 10 == 9) std::printf(" %.1f", ResidentMiB() - soak_start);
  }
  const double soak_kept = ResidentMiB() - soak_start;
  const bool soak_pass = soak_kept <= kSoakKeptMiB;
  ok = ok && soak_pass;
  std::printf("\nsoak: 120 imports in %.0f ms, %.1f MiB kept%s\n", soak_ms, soak_kept, soak_pass ? "" : "  MISSED");

  fs::remove_all(targets.work);
  ok = UnreadStreams(db) && ok;
  std::printf("%s\n", ok ? "all targets met" : "a target was MISSED");
  return ok ? 0 : 1;
}
