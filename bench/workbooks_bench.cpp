// The result and ledger workbooks:
//   results, from records in memory: 1,000 sessions x 100 questions (target
//     under 0.5 s);
//   ledger, from records in memory: 1,000 students x 30 schedules, matrix and
//     workbook (under 0.5 s);
//   results, end to end: GET /api/admin/analytics/results/:id/export from the
//     real server on a throwaway database holding 1,000 finished sessions x 100
//     questions (under 2 s), with the time of each read beside it.
// The end-to-end part needs PGHOST/PGPORT/PGUSER as the integration tests do
// and is left out without them.
//
// Run: <build>/bin/bench_workbooks

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "internal/repository/analytics/export_repository.h"
#include "internal/repository/analytics/pool_repository.h"
#include "internal/service/analytics/export_service.h"
#include "internal/service/analytics/ledger_service.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"
#include "tests/support/sql.h"

namespace {

// Builds the results input in memory with no database. Question types cycle through five kinds by
// q % 5, and every question gets five options whose first is the correct one. Each session answers
// every question. So 1,000 sessions x 100 questions gives 100,000 answer entries, each held as
// JSON text per session.
analytics::ResultsInput ResultsOf(int sessions, int questions) {
  analytics::ResultsInput in;
  in.title = "Penilaian Akhir Semester Matematika";
  in.passing_grade = 75;
  in.bank_titles = {"Bank Matematika"};
  const char* types[] = {"multiple_choice", "complex_multiple_choice", "essay", "true_false", "short_answer"};
  // Option ids run on across all questions, so question index q owns ids 1000 + 5q to 1004 + 5q.
  // The second question, for example, has 1005 to 1009, and no id repeats.
  std::uint64_t option_id = 1000;
  for (int q = 0; q < questions; ++q) {
    model::Question qu;
    qu.id = static_cast<std::uint64_t>(q + 1);
    qu.bank_id = 1;
    qu.type = types[q % 5];
    qu.weight = 1;
    qu.answer_key = R"(["Jakarta"])";
    for (int o = 0; o < 5; ++o) {
      model::QuestionOption opt;
      opt.id = option_id++;
      opt.option_text = "Pilihan " + std::to_string(o);
      opt.is_correct = o == 0;
      qu.options.push_back(opt);
    }
    in.questions.push_back(std::move(qu));
  }
  for (int s = 0; s < sessions; ++s) {
    repository::analytics::ExportSessionRow r;
    r.session_id = static_cast<std::uint64_t>(s + 1);
    r.has_student = true;
    r.student_code = "2025" + std::to_string(10000 + s);
    r.student_name = "Siswa Nomor " + std::to_string(s);
    r.group_name = "XII IPA " + std::to_string(s % 8);
    // Scores fall by 0.05 per session: session 0 gets 100 and session 999 gets 50.05, so the
    // grades span both sides of the passing grade of 75.
    r.total_score = 100.0 - s * 0.05;
    r.status = "finished";
    // The times are fixed offsets from the clock's epoch rather than the current time, so every
    // run feeds identical values.
    r.started_at = model::Time{} + std::chrono::hours(500000);
    r.finished_at = *r.started_at + std::chrono::minutes(75);
    nlohmann::json answers = nlohmann::json::object();
    for (const auto& q : in.questions) {
      nlohmann::json e = {{"selected_option_id", nullptr}, {"essay_answer", nullptr}, {"score_obtained", 1}};
      // The chosen option rotates with the session. Session 7 picks options[2], so the correct
      // option 0 is chosen by one session in five.
      if (q.type == "multiple_choice" || q.type == "true_false") e["selected_option_id"] = q.options[s % 5].id;
      // A complex choice answer is the text of a JSON array of option ids. For the question with
      // options 1005 to 1009 it is "[1005]".
      if (q.type == "complex_multiple_choice") e["essay_answer"] = "[" + std::to_string(q.options[0].id) + "]";
      if (q.type == "essay") e["essay_answer"] = "Jawaban uraian siswa yang cukup panjang untuk dipotong";
      if (q.type == "short_answer") e["essay_answer"] = "jakarta";
      // Answers are keyed by the question id as a string and dumped to one JSON text, the form the
      // session row carries.
      answers[std::to_string(q.id)] = e;
    }
    r.answers = answers.dump();
    in.sessions.push_back(std::move(r));
  }
  return in;
}

// The input is built once outside the timed loop, so only the workbook writing is measured. The
// fixed time keeps each iteration's output the same.
void BM_ResultsWorkbook(benchmark::State& state) {
  const auto in = ResultsOf(1000, 100);
  const auto now = model::Time{} + std::chrono::hours(500100);
  for (auto _ : state) benchmark::DoNotOptimize(analytics::WriteResultsWorkbook(in, now));
}
// Three fixed iterations, reported in milliseconds against the 0.5 s target.
BENCHMARK(BM_ResultsWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each schedule column carries a passing grade of 75. A student has no score for a schedule when
// (s + c) % 7 == 0, so student 0 has none for schedule 0. Scores are (s * 31 + c * 17) % 101,
// within 0 to 100; student 1 on schedule 2 gets (31 + 34) % 101 = 65.
analytics::LedgerInput LedgerOf(int students, int schedules) {
  analytics::LedgerInput in;
  for (int c = 0; c < schedules; ++c) {
    in.columns.push_back({static_cast<std::uint64_t>(c + 1), "Jadwal " + std::to_string(c), 75});
  }
  for (int s = 0; s < students; ++s) {
    in.students.push_back({static_cast<std::uint64_t>(s + 1), "Siswa " + std::to_string(100000 + s),
                           "NIS" + std::to_string(s), "XII " + std::to_string(s % 10)});
    for (int c = 0; c < schedules; ++c) {
      if ((s + c) % 7 == 0) continue;  // some never sat
      in.scores.push_back({static_cast<std::uint64_t>(s + 1), static_cast<std::uint64_t>(c + 1),
                           static_cast<double>((s * 31 + c * 17) % 101)});
    }
  }
  return in;
}

// Unlike the results benchmark, the matrix is rebuilt inside the loop, so each iteration times the
// matrix and the workbook together.
void BM_LedgerMatrixAndWorkbook(benchmark::State& state) {
  const auto in = LedgerOf(1000, 30);
  const auto now = model::Time{} + std::chrono::hours(500100);
  for (auto _ : state) {
    const auto m = analytics::BuildLedgerMatrix(in);
    benchmark::DoNotOptimize(analytics::WriteLedgerWorkbook(m, {"PTS", "", "XII"}, now));
  }
}
BENCHMARK(BM_LedgerMatrixAndWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- end to end ----

constexpr int kSessions = 1000;
// Both constants feed the generate_series calls in Seed and the progress line, so changing them
// resizes the seeded data.
constexpr int kQuestions = 100;

// One administrator, a bank of 100 questions of seven kinds (multiple choice
// five options, true/false two, complex choice, short answer, essay, sorting
// four), a schedule linked to it and 1,000 students in eight classes, each
// with a finished session answering every question (some left blank).
// Returns the schedule id.
std::uint64_t Seed(testsupport::TestDatabase& db) {
  // The admin user is upserted so that user id 1 exists with the admin role. Students go to group
  // 1 + i % 8. Question types come from a ten-entry array indexed by 1 + q % 10, so each ten
  // questions hold five multiple choice and one each of the other five kinds. Options are inserted
  // in question and position order with option 1 correct, plus option 2 for complex choice. The
  // answer step below picks options by adding an offset to each question's smallest option id. Its
  // closing ANALYZE refreshes planner statistics before the timed reads.
  db.Exec(
      "INSERT INTO users (id, name, email, password_hash, role, is_active) VALUES (1, 'Admin', 'admin@bench.local', "
      "'x', 'admin', true) ON CONFLICT (id) DO UPDATE SET role = 'admin', is_active = true;"
      "INSERT INTO levels (code, name) VALUES ('BENCH-XII', 'XII');"
      "INSERT INTO groups (level_id, code, name) SELECT (SELECT id FROM levels WHERE code = 'BENCH-XII'), 'BENCH-G' || "
      "g, 'XII IPA ' || g "
      "FROM generate_series(1, 8) g;"
      "INSERT INTO students (student_id, name, password_hash, password_plain, group_id, status) "
      "SELECT '2025' || (10000 + i), 'Siswa Nomor ' || i, 'h', 'pw', (SELECT id FROM groups WHERE code = 'BENCH-G' || "
      "(1 + i % 8)), 'active' "
      "FROM generate_series(1, " +
      std::to_string(kSessions) +
      ") i;"
      "INSERT INTO question_banks (owner_id, code, title, slug) VALUES (1, 'BENCH-MTK', 'Bank Matematika', "
      "'bench-bank-mtk');"
      "INSERT INTO questions (bank_id, type, content, weight, answer_key, created_at, updated_at) "
      "SELECT (SELECT id FROM question_banks WHERE code = 'BENCH-MTK'), (ARRAY['multiple_choice', 'multiple_choice', "
      "'multiple_choice', "
      "'multiple_choice', 'complex_multiple_choice', 'true_false', 'short_answer', 'essay', 'sorting', "
      "'multiple_choice'])[1 + q % 10]::question_type, '<p>Soal nomor ' || q || '</p>', 1, '[\"Jakarta\", \"DKI "
      "Jakarta\"]', "
      "now(), now() FROM generate_series(1, " +
      std::to_string(kQuestions) +
      ") q ORDER BY q;"
      "INSERT INTO question_options (question_id, option_text, is_correct, score, created_at, updated_at) "
      "SELECT q.id, CASE WHEN q.type = 'true_false' THEN (ARRAY['Benar', 'Salah'])[o] ELSE 'Pilihan ' || o END, "
      "o = 1 OR (q.type = 'complex_multiple_choice' AND o = 2), 0, now(), now() "
      "FROM questions q, generate_series(1, 5) o "
      "WHERE q.bank_id = (SELECT id FROM question_banks WHERE code = 'BENCH-MTK') AND o <= CASE q.type WHEN "
      "'true_false' THEN 2 WHEN 'sorting' THEN 4 "
      "WHEN 'multiple_choice' THEN 5 WHEN 'complex_multiple_choice' THEN 5 ELSE 0 END ORDER BY q.id, o;"
      "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, passing_grade) "
      "VALUES ('BENCH Penilaian Akhir Semester Matematika', now() - interval '3 hours', now(), 90, 75);"
      "INSERT INTO schedule_banks (schedule_id, bank_id, sequence) "
      "SELECT (SELECT id FROM schedules WHERE title = 'BENCH Penilaian Akhir Semester Matematika'), (SELECT id FROM "
      "question_banks WHERE code = 'BENCH-MTK'), 1;");
  // Each student's answers: chosen options vary with the student and the
  // question; one answer in thirteen is left blank.
  db.Exec(
      "WITH first AS (SELECT question_id, min(id) AS o FROM question_options GROUP BY question_id), "
      "entry AS ("
      " SELECT st.id AS student, q.id AS question, CASE WHEN (st.id + q.id) % 13 = 0 THEN "
      "  jsonb_build_object('selected_option_id', null, 'essay_answer', null, 'is_doubtful', false, "
      "   'score_obtained', 0) ELSE "
      "  jsonb_build_object("
      "   'selected_option_id', CASE q.type WHEN 'multiple_choice' THEN f.o + (st.id + q.id) % 5 "
      "    WHEN 'true_false' THEN f.o + (st.id + q.id) % 2 END, "
      "   'essay_answer', CASE q.type "
      "    WHEN 'complex_multiple_choice' THEN '[' || f.o || ',' || (f.o + 1 + st.id % 3) || ']' "
      "    WHEN 'short_answer' THEN (ARRAY['jakarta', 'Bandung', 'DKI  Jakarta'])[1 + st.id % 3] "
      "    WHEN 'essay' THEN 'Jawaban uraian siswa nomor ' || st.id || ' yang cukup panjang untuk dipotong' "
      "    WHEN 'sorting' THEN CASE WHEN st.id % 2 = 0 THEN '[' || f.o || ',' || f.o + 1 || ',' || f.o + 2 || ',' || "
      "     f.o + 3 || ']' ELSE '[' || f.o + 1 || ',' || f.o || ',' || f.o + 2 || ',' || f.o + 3 || ']' END END, "
      "   'is_doubtful', false, 'score_obtained', (st.id + q.id) % 2) END AS answer "
      " FROM students st JOIN questions q ON q.bank_id = (SELECT id FROM question_banks WHERE code = 'BENCH-MTK') LEFT "
      "JOIN first f ON f.question_id = q.id "
      " WHERE st.student_id LIKE '2025%') "
      "INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, finished_at, total_score, answers, "
      "question_sequence, created_at, updated_at) "
      "SELECT (SELECT id FROM schedules WHERE title = 'BENCH Penilaian Akhir Semester Matematika'), e.student, "
      "'finished', now() - interval '2 hours', "
      "now() - interval '2 hours' + (45 + e.student % 40) * interval '1 minute', (e.student * 37) % 101, "
      "jsonb_object_agg(e.question::text, e.answer), jsonb_agg(e.question ORDER BY e.question), now(), now() "
      "FROM entry e GROUP BY e.student;"
      "ANALYZE;");
  // The schedule is found again by the title inserted above, read back as text and parsed.
  return std::stoull(
      testsupport::One(db, "SELECT id FROM schedules WHERE title = 'BENCH Penilaian Akhir Semester Matematika'"));
}

// Uses the steady clock, so wall-clock changes during a run do not distort the durations.
double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy and expects at least one value. For an even count it returns the upper of the two
// middle values: with four values it returns index 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of `runs` timings of f, in milliseconds.
double MedianMs(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(Seconds(f) * 1000);
  return Median(t);
}

// Returns false when the target is missed or a request fails.
bool EndToEnd() {
  // The server process is started against the throwaway database before seeding, so the export
  // request reads the seeded rows.
  testsupport::TestDatabase db;
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!server.Start()) {
    std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
    return false;
  }
  std::printf("seeding %d finished sessions x %d questions ...\n", kSessions, kQuestions);
  std::uint64_t schedule = 0;
  // The seeding time is reported only and not checked against any target.
  const double seeded = Seconds([&] { schedule = Seed(db); });
  // Printing the stored size beside the text size shows how large the answers JSON is that the
  // export has to read.
  std::printf("seeded in %.1f s; answers column %s\n", seeded,
              testsupport::One(db,
                               "SELECT pg_size_pretty(sum(pg_column_size(answers))::bigint) || ' stored, ' || "
                               "pg_size_pretty(sum(length(answers::text))::bigint) || ' as text' "
                               "FROM exam_sessions")
                  .c_str());

  testsupport::HttpClient client(server.base_url());
  // The token names staff id 1, the administrator Seed upserts.
  client.SetToken(testsupport::StaffToken("admin", 1));
  const std::string path = "/api/admin/analytics/results/" + std::to_string(schedule) + "/export";
  constexpr int kRuns = 5;
  std::vector<double> times;
  std::size_t bytes = 0;
  bool ok = true;
  // The loop makes kRuns + 1 requests. The first fills caches and is dropped, so five timings
  // reach the median.
  for (int i = 0; i <= kRuns; ++i) {  // the first is a warm-up
    testsupport::HttpResponse res;
    const double s = Seconds([&] { res = client.Get(path); });
    // A 200 reply with a body under 1000 bytes also counts as a failure, since a workbook of 1,000
    // sessions cannot be that small. The first failure stops the loop.
    if (res.status != 200 || res.body.size() < 1000) {
      std::printf("GET %s: %ld %s\n", path.c_str(), res.status, res.body.substr(0, 200).c_str());
      ok = false;
      break;
    }
    bytes = res.body.size();
    if (i > 0) times.push_back(s * 1000);
  }
  if (!ok) return false;
  const double median = Median(times);
  // The median must be strictly under 2000 ms; the best time is printed but not checked.
  const bool met = median < 2000;
  std::printf("results workbook through HTTP: median %.0f ms, best %.0f ms of %d (%zu bytes) (target < 2000 ms) %s\n",
              median, *std::min_element(times.begin(), times.end()), kRuns, bytes, met ? "OK" : "TOO SLOW");

  // Where the time goes, measured in this process on the same database.
  std::vector<repository::analytics::ExportSessionRow> sessions;
  std::vector<model::Question> pool;
  // Each read is timed three times, and the result of the last read is kept to feed the workbook
  // step.
  const double read_sessions = MedianMs(3, [&] {
    sessions = db.db().Run(
        [&](pqxx::transaction_base& tx) { return repository::analytics::ExportSessions(tx, schedule, {}); });
  });
  const double read_pool = MedianMs(3, [&] {
    pool = db.db().Run(
        [&](pqxx::transaction_base& tx) { return repository::analytics::SchedulePoolQuestions(tx, schedule); });
  });
  // The input is assembled from the reads just made, leaving bank_titles empty, so the build time
  // covers the writing alone.
  analytics::ResultsInput in;
  in.title = "BENCH Penilaian Akhir Semester Matematika";
  in.passing_grade = 75;
  in.questions = pool;
  in.sessions = sessions;
  const double build =
      MedianMs(3, [&] { benchmark::DoNotOptimize(analytics::WriteResultsWorkbook(in, model::Now())); });
  analytics::ExportService service(db.shared(), nullptr);
  // The whole export repeats both reads and the build inside one service call, so it can be
  // compared with the sum of the parts and with the HTTP time.
  const double whole = MedianMs(3, [&] {
    benchmark::DoNotOptimize(service.ExportResultsExcel({1, "admin"}, schedule));
  });
  std::printf(
      "  in process: sessions read %.0f ms, question pool read %.0f ms, workbook built %.0f ms; "
      "the whole export %.0f ms\n",
      read_sessions, read_pool, build, whole);
  // Only the HTTP median decides the result; the in-process breakdown is informational.
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered stdout makes progress lines appear at once between the benchmark library's own
  // output.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Only PGHOST is checked. The in-memory benchmarks have already run, and leaving out the
  // end-to-end part still exits 0.
  if (!std::getenv("PGHOST")) {
    std::printf("end to end left out: needs PGHOST/PGPORT/PGUSER\n");
    return 0;
  }
  // Exit code 1 means the HTTP target was missed, the server did not start, or a request failed.
  return EndToEnd() ? 0 : 1;
}
