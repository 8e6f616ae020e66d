// Classical rescoring of a schedule: 1,000 finished exam sessions of 40
// questions each on a throwaway database, through
// DefaultScoringEngine::RecalculateScheduleSessions (target: 2,000 sessions
// per second or more), beside the same batches written one after another.
//
// Run: build/bin/bench_rescoring (needs PGHOST/PGPORT/PGUSER as the
// integration tests do).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/database/migrate.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/scoring_engine.h"
#include "tests/support/pg.h"
#include "tests/support/sql.h"

namespace {

// One session per seeded student, so this is also the number of students inserted and the count
// the engine is expected to score each run.
constexpr int kSessions = 1000;
constexpr int kQuestions = 40;
// Question i takes kTypes[i % 8], so the 40 questions hold each of the eight types five times.
const char* const kTypes[] = {
    "multiple_choice", "complex_multiple_choice", "true_false", "short_answer", "essay", "matching",
    "sorting",         "weighted_choice"};

}  // namespace

int main() {
  // Unbuffered, so each line shows at once, even when a long run is cut short.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!std::getenv("PGHOST")) {
    std::printf("bench_rescoring needs PGHOST/PGPORT/PGUSER\n");
    return 1;
  }
  testsupport::TestDatabase db;
  // Builds the schema on the throwaway database before any of the inserts below run.
  database::AutoMigrate(db.db());
  // The bank's owner and the schedule-bank link are found with min/max ids, so they point at the
  // rows inserted just before them in the same batch.
  std::string sql =
      "INSERT INTO users (name, email, password_hash, role) VALUES ('Admin', 'a@x.id', 'h', 'admin');"
      "INSERT INTO question_banks (owner_id, code, title, slug) VALUES ((SELECT min(id) FROM users), 'B', 'B', 'b');"
      "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes) VALUES ('UTS', now(), now(), 90);"
      "INSERT INTO schedule_banks (schedule_id, bank_id) SELECT max(s.id), max(b.id) FROM schedules s, question_banks "
      "b;"
      "INSERT INTO students (student_id, name, password_hash, password_plain) SELECT 'S' || i, 'Siswa', 'h', 'pw' "
      "FROM generate_series(1, " +
      std::to_string(kSessions) + ") i;";
  std::string answers = "{", sequence = "[";
  for (int i = 0; i < kQuestions; ++i) {
    // Ids are set explicitly (1 to 40) so that option ids and answer entries can be computed from
    // them without a lookup.
    const int id = 1 + i;
    const std::string type = kTypes[i % 8];
    sql += "INSERT INTO questions (id, bank_id, type, content, weight, answer_key) VALUES (" + std::to_string(id) +
           ", (SELECT max(id) FROM question_banks), '" + type + "', 'Soal', 2, '[\"fotosintesis\"]');";
    for (int k = 0; k < 4; ++k) {
      // Option ids are id * 10 + k: question 7 gets options 70 to 73. Option 0 is marked correct;
      // for sorting every option is marked correct, and only matching options get a pair_text.
      const int oid = id * 10 + k;
      sql += "INSERT INTO question_options (id, question_id, option_text, pair_text, is_correct, score) VALUES (" +
             std::to_string(oid) + ", " + std::to_string(id) + ", 'Kiri " + std::to_string(k) + "', " +
             (type == "matching" ? "'Kanan " + std::to_string(k) + "'" : "''") + ", " +
             (k == 0 || type == "sorting" ? "true" : "false") + ", " + std::to_string(k) + ");";
    }
    std::string entry;
    // Single-choice types pick option id * 10, the one marked correct.
    if (type == "multiple_choice" || type == "true_false" || type == "weighted_choice") {
      entry = R"({"selected_option_id":)" + std::to_string(id * 10) + R"(,"essay_answer":null)";
    } else if (type == "complex_multiple_choice" || type == "sorting") {
      // The picked option ids go into essay_answer as a JSON array written inside a string, e.g.
      // "[70,71]" for question 7.
      entry = R"({"selected_option_id":null,"essay_answer":"[)" + std::to_string(id * 10) + "," +
              std::to_string(id * 10 + 1) + R"(]")";
    } else if (type == "matching") {
      // Matching stores a string holding an object from option id * 10 to the pair text "Kanan 0".
      entry = R"({"selected_option_id":null,"essay_answer":"{\")" + std::to_string(id * 10) + R"(\":\"Kanan 0\"}")";
    } else {
      // Short answer and essay get free text; their answer_key is ["fotosintesis"], in lowercase.
      entry = R"({"selected_option_id":null,"essay_answer":"Fotosintesis")";
    }
    entry += R"(,"is_doubtful":false,"score_obtained":1})";
    // Entries are keyed by the question id as a string; the comma goes before every entry but the
    // first.
    answers += std::string(i ? "," : "") + "\"" + std::to_string(id) + "\":" + entry;
    sequence += std::string(i ? "," : "") + std::to_string(id);
  }
  answers += "}";
  sequence += "]";
  // Every student gets one finished session on the latest schedule, with identical answers and
  // sequence.
  sql +=
      "INSERT INTO exam_sessions (schedule_id, student_id, status, answers, question_sequence) SELECT (SELECT max(id) "
      "FROM schedules), st.id, "
      "'finished', '" +
      answers + "', '" + sequence + "' FROM students st;";
  // All seeding goes to the server in one call, which keeps setup quick for 1,000 students.
  db.Exec(sql);

  const auto schedule = std::stoull(testsupport::One(db, "SELECT max(id) FROM schedules"));
  auto engine = std::make_shared<exam::DefaultScoringEngine>(db.shared());
  // Beside the engine's run, the same batches written one after another on
  // one connection, alternating with it, so the ratio of the two holds on a
  // busy machine too.
  std::vector<std::uint64_t> ids;
  // Ordered by id so the serial loop cuts the sessions into the same batches on every run.
  for (const auto& r : testsupport::Query(db, "SELECT id FROM exam_sessions ORDER BY id"))
    ids.push_back(r[0].as<std::uint64_t>());
  std::vector<double> rates, serial;
  // Each of five runs times the engine and then the serial batches, so a slow stretch of the
  // machine hits both.
  for (int run = 0; run < 5; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    const auto n = engine->RecalculateScheduleSessions(schedule);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A short count is reported, but the rate is still computed from the sessions actually scored.
    if (n != kSessions) std::printf("  scored %lld of %d\n", static_cast<long long>(n), kSessions);
    rates.push_back(static_cast<double>(n) / s);
    t0 = std::chrono::steady_clock::now();
    std::size_t m = 0;
    // Slices of kBatch ids; std::min stops the last slice at the end of ids, so it may be shorter
    // than kBatch.
    for (std::size_t from = 0; from < ids.size(); from += exam::DefaultScoringEngine::kBatch) {
      std::vector<std::uint64_t> batch(ids.begin() + from,
                                       ids.begin() + std::min(ids.size(), from + exam::DefaultScoringEngine::kBatch));
      m += engine->ScorePending(batch).size();
    }
    serial.push_back(static_cast<double>(m) /
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // The reading of the answers columns alone (the CPU part of scoring that
  // grows with the answers), read straight and through a parsed document,
  // alternating, on the columns of the sessions above.
  std::vector<double> straight, document;
  {
    std::vector<std::string> columns;
    // The columns are read once, outside the timing, so only parsing is measured.
    for (const auto& r : testsupport::Query(db, "SELECT answers::text FROM exam_sessions ORDER BY id"))
      columns.push_back(r[0].c_str());
    // Summing the sizes uses every parse result, and the check after the loop reports when nothing
    // was read.
    std::size_t sink = 0;
    for (int run = 0; run < 5; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      for (const auto& c : columns) sink += exam::ParseAnswers(c).size();
      straight.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      t0 = std::chrono::steady_clock::now();
      for (const auto& c : columns) sink += exam::AnswersFromJson(nlohmann::json::parse(c)).size();
      document.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (sink == 0) std::printf("  no answers read\n");
    std::sort(straight.begin(), straight.end());
    std::sort(document.begin(), document.end());
  }
  // With five sorted samples, index 2 is the median and index 4 the best.
  std::sort(rates.begin(), rates.end());
  std::sort(serial.begin(), serial.end());
  // The ratio is the median engine rate over the median serial rate; above 1 means the engine
  // beats the same batches written one after another.
  std::printf(
      "classical rescoring: %d sessions x %d questions: median %.0f sessions/s, best %.0f (target >= 2000) %s\n"
      "  the same batches one after another: median %.0f sessions/s (ratio %.2f)\n",
      kSessions, kQuestions, rates[2], rates[4], rates[2] >= 2000 ? "OK" : "TOO SLOW", serial[2], rates[2] / serial[2]);
  std::printf("  reading the %d answers columns: median %.1f ms straight, %.1f ms through a parsed document\n",
              kSessions, straight[2], document[2]);
  return 0;
}
