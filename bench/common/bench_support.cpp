/*
 * Shared helpers for the database benchmarks: ms timing, sampling a process's resident memory from
 * /proc, timing a reference shell command, incompressible files, figure lines with verdicts,
 * server start-up and a generated school. PeakRss owns a sampling thread that raises peak_ until
 * Stop. Figures keeps one ok flag that every Report and Memory call can only clear. MakeSchool
 * needs the schema, which MakeSchema creates by starting and stopping the server once. It ends
 * with Vacuum so that exam_sessions is mostly all-visible before any measurement.
 */
#include "bench_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <pqxx/pqxx>
#include <random>

#include "internal/utils/crypto/password.h"

namespace benchsupport {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The VmRSS line is given in kB; stod skips the leading spaces and stops at " kB", and dividing by
// 1024 gives MiB. The result is 0 when the file cannot be read or has no such line, as after the
// process exits.
double RssMiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// base_ is sampled before the thread starts, and peak_ starts equal to it, so Stop never returns a
// negative growth.
PeakRss::PeakRss(int pid) : pid_(pid), base_(RssMiB(pid)), peak_(base_) {
  thread_ = std::thread([this] {
    while (!stop_) {
      const double now = RssMiB(pid_);
      if (now > peak_) peak_ = now;
      // Sampling every 5 ms can miss a spike shorter than that.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

// A still-joinable std::thread would call std::terminate when destroyed, so the destructor stops
// the sampler if Stop was not called.
PeakRss::~PeakRss() {
  if (thread_.joinable()) Stop();
}

// A second Stop skips the join and returns the same difference again.
double PeakRss::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return peak_ - base_;
}

double RunTimed(const std::string& cmd, const fs::path& dir, std::chrono::seconds timeout) {
  const auto a = Clock::now();
  // The shell gets PATH reduced to /usr/bin:/bin and the absolute dir as its working directory.
  // The time includes process start-up, and a failing command still returns its time.
  auto r =
      testsupport::RunProgram("/bin/sh", {"-c", cmd}, {{"PATH", "/usr/bin:/bin"}}, fs::absolute(dir).string(), timeout);
  const auto b = Clock::now();
  if (r.exit_code != 0) std::fprintf(stderr, "%s: %s\n", cmd.c_str(), r.err.c_str());
  return Ms(a, b);
}

// The same seed gives the same bytes. Whole 8-byte words come from mt19937_64; for 500 KB (512,000
// bytes, a multiple of 8) every byte is filled. The first eight bytes are then overwritten with
// the signature.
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

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// ratio = ms / ref_ms; for example, 1,500 ms against a 1,000 ms reference is 1.50 and passes a
// ceiling of 2.0. Once a case fails, ok stays false.
void Figures::Report(const char* name, double ms, double ref_ms, double ceiling, const std::string& detail) {
  const double ratio = ms / ref_ms;
  const bool pass = ratio <= ceiling;
  ok = ok && pass;
  std::printf("%-34s %9.0f ms  reference %9.0f ms  ratio %.2f (target <= %.1f) %s  %s\n", name, ms, ref_ms, ratio,
              ceiling, pass ? "ok" : "MISSED", detail.c_str());
}

void Figures::Memory(const char* name, double growth, bool judged) {
  // An unjudged line always passes and only shows the growth.
  const bool pass = !judged || growth <= 64;
  ok = ok && pass;
  std::printf("%-34s memory growth +%.0f MiB%s %s\n", name, growth, judged ? " (target <= 64)" : "",
              judged ? (pass ? "ok" : "MISSED") : "");
}

bool StartServer(testsupport::ServerProcess& server, std::chrono::seconds timeout) {
  if (server.Start(timeout)) return true;
  std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
  return false;
}

// Only the server's start-up work is wanted; after Stop the database is written directly.
bool MakeSchema(testsupport::TestDatabase& db) {
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!StartServer(server)) return false;
  server.Stop();
  return true;
}

void Vacuum(testsupport::TestDatabase& db, const std::string& table) {
  double share = 0;
  // At most 30 attempts one second apart, so a table that never settles costs about 30 s and a
  // warning. greatest(relpages, 1) keeps the division defined for a table with no pages.
  for (int attempt = 0; attempt < 30; ++attempt) {
    db.Exec("VACUUM ANALYZE " + table);
    share = db.db().Run([&](pqxx::nontransaction& n) {
      const auto r = n.exec_params1(
          "SELECT relallvisible::float8 / greatest(relpages, 1) FROM pg_class WHERE oid = $1::regclass", table);
      return r[0].as<double>();
    });
    if (share >= 0.9) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::fprintf(stderr, "warning: only %.0f %% of %s is marked all-visible\n", share * 100, table.c_str());
}

void MakeSchool(testsupport::TestDatabase& db, const fs::path& work, int sessions, int files) {
  // The hash is computed once and used for every staff row, so the admin and all staff share the
  // same password.
  const std::string pw = crypto::HashPassword("bench-admin-pw");
  db.Exec(
      "INSERT INTO levels (id, code, name) SELECT g, 'BK-L' || g, 'Jenjang ' || g FROM generate_series(1010, 1012) g");
  db.Exec("INSERT INTO programs (id, code, name) VALUES (1010, 'BK-IPA', 'IPA Bench'), (1011, 'BK-IPS', 'IPS Bench')");
  // Group g gets level 1010 + g % 3 and program 1010 + g % 2.
  db.Exec(
      "INSERT INTO groups (id, level_id, program_id, code, name) SELECT g, 1010 + g % 3, 1010 + g % 2, 'BK-G' || g, "
      "'Kelas ' || g FROM generate_series(1010, 1039) g");
  db.Exec(
      "INSERT INTO subjects (id, code, name, category) SELECT g, 'BK-S' || g, 'Mapel ' || g, 'Wajib' FROM "
      "generate_series(1010, 1029) g");
  // Ids 1010 to 1308 give 299 staff; those with g % 10 = 0 (1010, 1020 up to 1300) are the 30
  // operators.
  db.Exec(
      "INSERT INTO users (id, name, nip, email, password_hash, role, is_active) SELECT g, 'Guru ' || g, "
      "'19870' || g, 'guru' || g || '@sekolah.id', '" +
      pw +
      "', CASE WHEN g % 10 = 0 THEN 'operator' ELSE 'guru' END::user_role, true FROM generate_series(1010, 1308) g");
  db.Exec(
      "INSERT INTO users (id, name, email, password_hash, role, is_active) VALUES (1009, 'Admin Bench', "
      "'admin.bench@sekolah.id', '" +
      pw + "', 'admin', true)");
  // Student ids run from 1 to 10,000, and student_id is zero-padded to six digits, e.g. N000042.
  db.Exec(
      "INSERT INTO students (id, student_id, name, password_hash, password_plain, level_id, group_id, program_id, "
      "religion, status, blocked_reason, photo_path, session_name, room_name, current_activity, browser_info, "
      "created_at, updated_at) SELECT g, 'N' || lpad(g::text, 6, '0'), 'Siswa <' || g || '>', '', 'pw' || g, "
      "1010 + g % 3, 1010 + g % 30, 1010 + g % 2, 'Islam', 'active', '', '', 'Sesi 1', 'R' || g % 40, 'offline', '', "
      "now(), now() FROM generate_series(1, 10000) g");
  // Bank g is owned by user 1010 + g and has subject 1009 + g, so bank 1 has subject 1010 and bank
  // 20 has subject 1029.
  db.Exec(
      "INSERT INTO question_banks (id, owner_id, subject_id, code, title, slug, total_questions, total_score, "
      "passing_grade, complex_scoring_mode, bank_type, question_config, is_active) SELECT g, 1010 + g, 1010 + g - 1, "
      "'B' || g, 'Bank ' || g, 'bank-' || g, 100, 100, 70, 'partial', 'standard', "
      "'{\"multiple_choice\": {\"count\": 40}}', true FROM generate_series(1, 20) g");
  // Question q is in bank 1 + (q - 1) / 100: questions 1 to 100 are in bank 1 and question 2000 is
  // in bank 20. The first `files` questions name f<q>.png in their own bank's folder, which the
  // loop at the end writes.
  db.Exec(
      "INSERT INTO questions (id, bank_id, type, content, weight, answer_key, difficulty_level, explanation, "
      "chapter, created_at, updated_at) SELECT q, 1 + (q - 1) / 100, 'multiple_choice', '<p>Soal nomor ' || q || "
      "' tentang &lt;sel&gt; dan jaringan</p>' || CASE WHEN q <= " +
      std::to_string(files) +
      " THEN '<img src=\"/uploads/banks/' || (1 + (q - 1) / 100) || '/media/f' || q || '.png\">' ELSE '' END, 1, "
      "'[]', 'sedang', '<p>Pembahasan ' || q || '</p>', 'Bab ' || q % 12, now(), now() FROM "
      "generate_series(1, 2000) q");
  // 2,000 x 4 = 8,000 option rows, the first of each question correct.
  db.Exec(
      "INSERT INTO question_options (question_id, option_text, is_correct, score, created_at, updated_at) SELECT "
      "q, '<p>Pilihan ' || o || '</p>', o = 1, 0, now(), now() FROM generate_series(1, 2000) q, "
      "generate_series(1, 4) o ORDER BY q, o");
  db.Exec(
      "INSERT INTO exam_events (id, name, code, start_date, end_date, is_active) SELECT g, 'Ujian ' || g, 'E' || g, "
      "'2025-12-01', '2025-12-10', false FROM generate_series(1, 10) g");
  // Five schedules a day over the last 100 days, each sitting 07:30-09:30.
  const std::string day = "(date_trunc('day', now()) - ((g - 1) % 100 + 1) * interval '1 day')";
  // Schedule g sits (g - 1) % 100 + 1 days back, so schedules 1, 101, 201 and so on share a day.
  // Each is created seven days before its sitting.
  db.Exec(
      "INSERT INTO schedules (id, event_id, title, start_datetime, end_datetime, duration_minutes, random_questions, "
      "random_options, max_attempts, passing_grade, session_name, voided_questions, created_by_id, is_active, "
      "prevent_cheating, must_answer_all, created_at, updated_at) SELECT g, 1 + g % 10, 'Jadwal ' || g, " +
      day + " + interval '7 hours 30 minutes', " + day +
      " + interval '9 hours 30 minutes', 90, true, true, 1, 70, 'Sesi 1', '[]', 1010 + g % 290, false, true, false, " +
      day + " - interval '7 days', " + day + " - interval '7 days' FROM generate_series(1, 500) g");
  db.Exec(
      "INSERT INTO schedule_banks (schedule_id, bank_id, sequence) SELECT g, 1 + g % 20, 1 FROM "
      "generate_series(1, 500) g");
  db.Exec("INSERT INTO schedule_groups (schedule_id, group_id) SELECT g, 1010 + g % 30 FROM generate_series(1, 500) g");
  // 40 answers per session, built once and varied by the session's id; each
  // session sits its schedule's sitting.
  const std::string per = std::to_string(sessions / 500);
  // Session s sits schedule 1 + (s - 1) / per. Its student is 1 + ((s - 1) % per + ((s - 1) / per)
  // x 37) % 10000; for example, with per = 24, session 25 gets student 38. Its 40 answers are
  // keyed "1" to "40", with selected_option_id q x 4 + s % 4.
  db.Exec(
      "INSERT INTO exam_sessions (id, schedule_id, student_id, started_at, finished_at, ip_address, status, "
      "total_score, theta, raw_score, answers, question_sequence) SELECT s, sc.id, 1 + ((s - 1) % " +
      per + " + ((s - 1) / " + per +
      ") * 37) % 10000, sc.start_datetime + interval '1 minute 0.5 seconds', sc.start_datetime + interval '61 "
      "minutes', '10.0.' || s % 250 || '.' || s % 200, 'finished', (s % 100) + 0.5, 0.1234, s % 40, (SELECT "
      "jsonb_object_agg(q::text, jsonb_build_object('selected_option_id', q * 4 + s % 4, 'is_doubtful', false, "
      "'score_obtained', (s + q) % 2)) FROM generate_series(1, 40) q), (SELECT jsonb_agg(q) FROM generate_series(1, "
      "40) q) FROM generate_series(1, " +
      std::to_string((sessions / 500) * 500) + ") s JOIN schedules sc ON sc.id = 1 + (s - 1) / " + per);
  // Rows added later by the benchmarks take ids after the generated ones.
  for (const char* table : {"levels", "programs", "groups", "subjects", "users", "students", "question_banks",
                            "questions", "exam_events", "schedules", "exam_sessions"}) {
    // Rows inserted with explicit ids do not advance the sequences, so each is set to max(id) and
    // the next insert gets max(id) + 1.
    db.Exec(std::string("SELECT setval(pg_get_serial_sequence('") + table + "', 'id'), (SELECT max(id) FROM " + table +
            "))");
  }
  db.Exec("ANALYZE");
  Vacuum(db, "exam_sessions");
  // 500 x 1024 = 512,000 bytes per file.
  const std::size_t file_bytes = 500 * 1024;
  for (int q = 1; q <= files; ++q) {
    // The folder follows the same bank formula as the img src in the question content.
    const fs::path folder = work / "uploads/banks" / std::to_string(1 + (q - 1) / 100) / "media";
    fs::create_directories(folder);
    // Binary mode writes the bytes unchanged.
    std::ofstream(folder / ("f" + std::to_string(q) + ".png"), std::ios::binary)
        << Noise(file_bytes, static_cast<std::uint64_t>(q));
  }
  // Sizes are shown in decimal MB, e.g. 300 files x 512,000 bytes prints 154 MB.
  std::printf("school: 10,000 students, 300 staff, 2,000 questions, %d files (%.0f MB), 500 schedules, %d sessions\n",
              files, files * file_bytes / 1e6, (sessions / 500) * 500);
}

}  // namespace benchsupport
