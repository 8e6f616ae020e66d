// Every import kind (bank archive, backup restore, ZirEZE dump, Word
// document) with uploads of every shape that grows memory (the tests'
// shapes: many tiny values, deep nesting, one huge text, many options, many
// rows), run in process against a throwaway PostgreSQL (PGHOST/PGPORT/PGUSER
// as for the integration tests). For each: the answer (taken, or refused with
// its sentence), the time and the growth of the process's peak resident
// memory; then the taken shapes two at a time. Target: one import grows the
// process by at most 256 MiB, two at once by at most 512 MiB.
// Run: build/bin/bench_import_memory. Exit code 1 when a target is missed.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "internal/database/migrate.h"
#include "tests/support/import_shapes.h"
#include "tests/support/pg.h"

namespace {

constexpr double kBudgetMiB = 256;

}  // namespace

int main() {
  namespace fs = std::filesystem;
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
  fs::remove_all(targets.work);
  std::printf("%s\n", ok ? "all targets met" : "a target was MISSED");
  return ok ? 0 : 1;
}
