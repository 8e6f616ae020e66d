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
// The school: 10,000 students, 300 staff, 2,000 questions in 20 banks with
// 200 MB of media (incompressible, like real pictures), 500 schedules and
// 200,000 finished sessions with 40 answers each. --quick: a tenth of the
// sessions and of the media. The services are timed in this process as the
// handlers call them (the export into its temporary file, the restore from a
// file). Needs pg_dump, psql and zip.
// Run: build/bin/bench_backup [--quick]. Exit code 1 when a target is missed.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <random>
#include <string>
#include <thread>

#include "internal/service/backup/backup_service.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/tempfile/temp_file.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double RssMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The peak resident memory of this process while it is watched, over the start.
class PeakRss {
 public:
  PeakRss() : base_(RssMiB()), peak_(base_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const double now = RssMiB();
        if (now > peak_) peak_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  double Stop() {
    stop_ = true;
    thread_.join();
    return peak_ - base_;
  }

 private:
  double base_;
  std::atomic<double> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double RunTimed(const std::string& cmd, const fs::path& dir) {
  const auto a = Clock::now();
  auto r = testsupport::RunProgram("/bin/sh", {"-c", cmd}, {{"PATH", "/usr/bin:/bin"}}, fs::absolute(dir).string(),
                                   std::chrono::seconds(1800));
  const auto b = Clock::now();
  if (r.exit_code != 0) std::fprintf(stderr, "%s: %s\n", cmd.c_str(), r.err.c_str());
  return Ms(a, b);
}

std::string Noise(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  static const char png[] = "\x89PNG\r\n\x1a\n";
  std::memcpy(&s[0], png, 8);
  return s;
}

struct Figures {
  bool ok = true;
  void Report(const char* name, double ms, double ref_ms, double ceiling, const std::string& detail) {
    const double ratio = ms / ref_ms;
    const bool pass = ratio <= ceiling;
    ok = ok && pass;
    std::printf("%-28s %9.0f ms  reference %9.0f ms  ratio %.2f (target <= %.1f) %s  %s\n", name, ms, ref_ms, ratio,
                ceiling, pass ? "ok" : "MISSED", detail.c_str());
  }
  void Memory(const char* name, double growth) {
    const bool pass = growth <= 64;
    ok = ok && pass;
    std::printf("%-28s memory growth +%.0f MiB (target <= 64) %s\n", name, growth, pass ? "ok" : "MISSED");
  }
};

std::string Conn(const testsupport::TestDatabase& db) {
  return "-h '" + db.Host() + "' -p " + db.Port() + " -U '" + db.User() + "' -d " + db.name();
}

// The school, generated in the database and under work/uploads/banks.
void MakeSchool(testsupport::TestDatabase& db, const fs::path& work, int sessions, int files) {
  const std::string pw = crypto::HashPassword("bench-admin-pw");
  db.Exec(
      "INSERT INTO levels (id, code, name) SELECT g, 'BK-L' || g, 'Jenjang ' || g FROM generate_series(1010, 1012) g");
  db.Exec("INSERT INTO programs (id, code, name) VALUES (1010, 'BK-IPA', 'IPA Bench'), (1011, 'BK-IPS', 'IPS Bench')");
  db.Exec(
      "INSERT INTO groups (id, level_id, program_id, code, name) SELECT g, 1010 + g % 3, 1010 + g % 2, 'BK-G' || g, "
      "'Kelas ' || g FROM generate_series(1010, 1039) g");
  db.Exec(
      "INSERT INTO subjects (id, code, name, category) SELECT g, 'BK-S' || g, 'Mapel ' || g, 'Wajib' FROM "
      "generate_series(1010, 1029) g");
  db.Exec(
      "INSERT INTO users (id, name, nip, email, password_hash, role, is_active) SELECT g, 'Guru ' || g, "
      "'19870' || g, 'guru' || g || '@sekolah.id', '" +
      pw +
      "', CASE WHEN g % 10 = 0 THEN 'operator' ELSE 'guru' END::user_role, true FROM generate_series(1010, 1308) g");
  db.Exec(
      "INSERT INTO users (id, name, email, password_hash, role, is_active) VALUES (1009, 'Admin Bench', "
      "'admin.bench@sekolah.id', '" +
      pw + "', 'admin', true)");
  db.Exec(
      "INSERT INTO students (id, student_id, name, password_hash, password_plain, level_id, group_id, program_id, "
      "religion, status, blocked_reason, photo_path, session_name, room_name, current_activity, browser_info, "
      "created_at, updated_at) SELECT g, 'N' || lpad(g::text, 6, '0'), 'Siswa <' || g || '>', '', 'pw' || g, "
      "1010 + g % 3, 1010 + g % 30, 1010 + g % 2, 'Islam', 'active', '', '', 'Sesi 1', 'R' || g % 40, 'offline', '', "
      "now(), now() FROM generate_series(1, 10000) g");
  db.Exec(
      "INSERT INTO question_banks (id, owner_id, subject_id, code, title, slug, total_questions, total_score, "
      "passing_grade, complex_scoring_mode, bank_type, question_config, is_active) SELECT g, 1010 + g, 1010 + g - 1, "
      "'B' || g, 'Bank ' || g, 'bank-' || g, 100, 100, 70, 'partial', 'standard', "
      "'{\"multiple_choice\": {\"count\": 40}}', true FROM generate_series(1, 20) g");
  db.Exec(
      "INSERT INTO questions (id, bank_id, type, content, weight, answer_key, difficulty_level, explanation, "
      "chapter, created_at, updated_at) SELECT q, 1 + (q - 1) / 100, 'multiple_choice', '<p>Soal nomor ' || q || "
      "' tentang &lt;sel&gt; dan jaringan</p>' || CASE WHEN q <= " +
      std::to_string(files) +
      " THEN '<img src=\"/uploads/banks/' || (1 + (q - 1) / 100) || '/media/f' || q || '.png\">' ELSE '' END, 1, "
      "'[]', 'sedang', '<p>Pembahasan ' || q || '</p>', 'Bab ' || q % 12, now(), now() FROM "
      "generate_series(1, 2000) q");
  db.Exec(
      "INSERT INTO question_options (question_id, option_text, is_correct, score, created_at, updated_at) SELECT "
      "q, '<p>Pilihan ' || o || '</p>', o = 1, 0, now(), now() FROM generate_series(1, 2000) q, "
      "generate_series(1, 4) o ORDER BY q, o");
  db.Exec(
      "INSERT INTO exam_events (id, name, code, start_date, end_date, is_active) SELECT g, 'Ujian ' || g, 'E' || g, "
      "'2025-12-01', '2025-12-10', false FROM generate_series(1, 10) g");
  db.Exec(
      "INSERT INTO schedules (id, event_id, title, start_datetime, end_datetime, duration_minutes, random_questions, "
      "random_options, max_attempts, passing_grade, session_name, voided_questions, created_by_id, is_active, "
      "prevent_cheating, must_answer_all) SELECT g, 1 + g % 10, 'Jadwal ' || g, '2025-12-01 07:30+07', "
      "'2025-12-01 09:30+07', 90, true, true, 1, 70, 'Sesi 1', '[]', 1010 + g % 290, false, true, false FROM "
      "generate_series(1, 500) g");
  db.Exec(
      "INSERT INTO schedule_banks (schedule_id, bank_id, sequence) SELECT g, 1 + g % 20, 1 FROM "
      "generate_series(1, 500) g");
  db.Exec("INSERT INTO schedule_groups (schedule_id, group_id) SELECT g, 1010 + g % 30 FROM generate_series(1, 500) g");
  // 40 answers per session, built once and varied by the session's id.
  const int per_schedule = sessions / 500;
  db.Exec(
      "INSERT INTO exam_sessions (id, schedule_id, student_id, started_at, finished_at, ip_address, status, "
      "total_score, theta, raw_score, answers, question_sequence) SELECT s, 1 + (s - 1) / " +
      std::to_string(per_schedule) + ", 1 + ((s - 1) % " + std::to_string(per_schedule) + " + ((s - 1) / " +
      std::to_string(per_schedule) +
      ") * 37) % 10000, '2025-12-01 07:31:00.5+07', '2025-12-01 08:31+07', '10.0.' || s % 250 || '.' || s % 200, "
      "'finished', (s % 100) + 0.5, 0.1234, s % 40, (SELECT jsonb_object_agg(q::text, jsonb_build_object("
      "'selected_option_id', q * 4 + s % 4, 'is_doubtful', false, 'score_obtained', (s + q) % 2)) FROM "
      "generate_series(1, 40) q), (SELECT jsonb_agg(q) FROM generate_series(1, 40) q) FROM "
      "generate_series(1, " +
      std::to_string(per_schedule * 500) + ") s");
  db.Exec("SELECT setval(pg_get_serial_sequence('exam_sessions', 'id'), (SELECT max(id) FROM exam_sessions))");
  db.Exec("ANALYZE");
  const std::size_t file_bytes = 500 * 1024;
  for (int q = 1; q <= files; ++q) {
    const fs::path folder = work / "uploads/banks" / std::to_string(1 + (q - 1) / 100) / "media";
    fs::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(q) + ".png"), std::ios::binary)
        << Noise(file_bytes, static_cast<std::uint64_t>(q));
  }
  std::printf("school: 10,000 students, 300 staff, 2,000 questions, %d files (%.0f MB), 500 schedules, %d sessions\n",
              files, files * file_bytes / 1e6, per_schedule * 500);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int sessions = quick ? 20000 : 200000, files = quick ? 40 : 400;

  testsupport::TestDatabase db;
  testsupport::TestDatabase target;
  {
    // The schema and the seed, as the server makes them on its first start.
    testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
    if (!server.Start()) {
      std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
      return 2;
    }
    server.Stop();
  }
  const fs::path work = fs::temp_directory_path() / ("zv-bench-backup-" + std::to_string(::getpid()));
  fs::create_directories(work / "reference");
  // The restore's target: the same schema, no rows.
  RunTimed("pg_dump --schema-only " + Conn(db) + " | psql -q " + Conn(target) + " > /dev/null", work);
  MakeSchool(db, work, sessions, files);

  backup::BackupOptions options;
  options.uploads = work / "uploads";
  options.staging = work / "staging";
  options.snapshots = work / "snapshots";
  backup::BackupService svc(db.shared(), options);
  Figures fig;

  // ---- export, beside pg_dump --data-only + zip of the media ----
  RunTimed("cat uploads/banks/*/media/* > /dev/null", work);  // the same warm page cache for both
  PeakRss export_mem;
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
  PeakRss restore_mem;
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
