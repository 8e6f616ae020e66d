// The system backup on a generated school, on a real PostgreSQL
// (PGHOST/PGPORT/PGUSER as for the integration tests), each figure beside
// PostgreSQL's own tools on the same database in the same run:
//
//   export   the archive of everything (BackupService::Export)   <= 1.5 x (pg_dump --data-only of the
//                                                                    same tables + zip of the media)
//   restore  that archive into an empty database (ImportFile)     <= 3 x psql replaying that dump
//   reset    exam_transactions with its emergency snapshot        <= 1.2 x the export alone
//   memory   growth during the export and the restore             <= 64 MB
//
// The school (bench/common, shared with bench_dashboard): 10,000 students,
// 300 staff, 2,000 questions in 20 banks with 200 MB of media
// (incompressible, like real pictures), 500 schedules over the last 100 days
// and 200,000 finished sessions with 40 answers each. --quick: a tenth of the
// sessions and of the media. The services are timed in this process as the
// handlers call them (the export into its temporary file, the restore from a
// file). Needs pg_dump, psql and zip.
// Run: build/bin/bench_backup [--quick]. Exit code 1 when a target is missed.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/common/bench_support.h"
#include "internal/service/backup/backup_service.h"
#include "internal/utils/tempfile/temp_file.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::Ms;
using benchsupport::RunTimed;

std::string Conn(const testsupport::TestDatabase& db) {
  return "-h '" + db.Host() + "' -p " + db.Port() + " -U '" + db.User() + "' -d " + db.name();
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int sessions = quick ? 20000 : 200000, files = quick ? 40 : 400;

  testsupport::TestDatabase db;
  testsupport::TestDatabase target;
  if (!benchsupport::MakeSchema(db)) return 2;
  const fs::path work = fs::temp_directory_path() / ("zv-bench-backup-" + std::to_string(::getpid()));
  fs::create_directories(work / "reference");
  // The restore's target: the same schema, no rows.
  RunTimed("pg_dump --schema-only " + Conn(db) + " | psql -q " + Conn(target) + " > /dev/null", work);
  benchsupport::MakeSchool(db, work, sessions, files);

  backup::BackupOptions options;
  options.uploads = work / "uploads";
  options.staging = work / "staging";
  options.snapshots = work / "snapshots";
  backup::BackupService svc(db.shared(), options);
  benchsupport::Figures fig;

  // ---- export, beside pg_dump --data-only + zip of the media ----
  RunTimed("cat uploads/banks/*/media/* > /dev/null", work);  // the same warm page cache for both
  benchsupport::PeakRss export_mem(::getpid());
  auto a = Clock::now();
  auto file = svc.Export("all");
  auto b = Clock::now();
  const double export_growth = export_mem.Stop();
  const double export_ms = Ms(a, b);
  const fs::path archive = work / "reference/all.zorva";
  fs::copy_file(file->path(), archive, fs::copy_options::overwrite_existing);
  file.reset();
  const double dump_ms = RunTimed("pg_dump --data-only --disable-triggers -f reference/dump.sql " + Conn(db), work);
  const double zip_ms = RunTimed("zip -r -q reference/media.zip uploads", work);
  fig.Report("export (all)", export_ms, dump_ms + zip_ms, 1.5,
             "archive " + std::to_string(fs::file_size(archive) / 1000000) + " MB; pg_dump " +
                 std::to_string(static_cast<int>(dump_ms)) + " ms (" +
                 std::to_string(fs::file_size(work / "reference/dump.sql") / 1000000) + " MB) + zip " +
                 std::to_string(static_cast<int>(zip_ms)) + " ms");
  fig.Memory("export", export_growth);

  // ---- restore into the empty database, beside psql replaying the dump ----
  backup::BackupOptions target_options = options;
  target_options.uploads = work / "restored/uploads";
  target_options.staging = work / "restored/staging";
  backup::BackupService restore_svc(target.shared(), target_options);
  benchsupport::PeakRss restore_mem(::getpid());
  a = Clock::now();
  auto counts = restore_svc.ImportFile(archive);
  b = Clock::now();
  const double restore_growth = restore_mem.Stop();
  const double restore_ms = Ms(a, b);
  testsupport::TestDatabase replay;
  RunTimed("pg_dump --schema-only " + Conn(db) + " | psql -q " + Conn(replay) + " > /dev/null", work);
  const double psql_ms =
      RunTimed("psql -q -v ON_ERROR_STOP=1 -f reference/dump.sql " + Conn(replay) + " > /dev/null", work);
  fig.Report("restore (all)", restore_ms, psql_ms, 3.0,
             "master " + std::to_string(counts.master_data) + ", cbt " + std::to_string(counts.cbt_core) +
                 ", logistics " + std::to_string(counts.logistics) + ", evaluation " +
                 std::to_string(counts.evaluation) + ", media " + std::to_string(counts.media_files));
  fig.Memory("restore", restore_growth);

  // ---- a reset with its emergency snapshot, beside the export alone ----
  a = Clock::now();
  auto reset = svc.ResetSystem(1009, "exam_transactions", "bench-admin-pw", backup::BackupService::kConfirmText);
  b = Clock::now();
  fig.Report("reset (exam_transactions)", Ms(a, b), export_ms, 1.2, "snapshot " + reset.backup_snapshot);

  std::error_code ec;
  fs::remove_all(work, ec);
  std::printf("%s\n", fig.ok ? "all targets met" : "a target was missed");
  return fig.ok ? 0 : 1;
}
