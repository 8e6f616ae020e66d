// Item response theory on 1,000 takers x 100 questions (3PL): the calibration
// and estimation in memory (target: under 1 s), then the whole run of the
// engine on a throwaway database (read, compute, 1,000 writes, the report).
//
// Run: build/bin/bench_irt (the database part needs PGHOST/PGPORT/PGUSER as
// the integration tests do; without them only the memory part runs).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "internal/database/migrate.h"
#include "internal/service/exam/irt_engine.h"
#include "tests/support/pg.h"
#include "tests/support/sql.h"

namespace {

// The five kinds are taken in turn by `i % 5`, so each kind gets 20 of the 100 questions.
constexpr int kTakers = 1000;
constexpr int kItems = 100;
const char* const kTypes[] = {"multiple_choice", "true_false", "complex_multiple_choice", "short_answer", "essay"};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Builds questions with ids 1 to 100, each with four options whose ids are `q.id * 10 + k`;
// question 7, for example, gets options 70 to 73.
std::vector<model::Question> Pool() {
  std::vector<model::Question> pool;
  for (int i = 0; i < kItems; ++i) {
    model::Question q;
    q.id = 1 + i;
    q.type = kTypes[i % 5];
    q.weight = 1;
    q.answer_key = R"(["fotosintesis"])";
    for (int k = 0; k < 4; ++k) {
      model::QuestionOption o;
      o.id = q.id * 10 + k;
      o.option_text = "Pilihan";
      // Option 0 is always correct; complex_multiple_choice also marks option 1, so its right
      // answer needs two options.
      o.is_correct = k == 0 || (q.type == "complex_multiple_choice" && k == 1);
      q.options.push_back(o);
    }
    pool.push_back(q);
  }
  return pool;
}

// Abilities spread normally; a taker answers right with a chance that grows
// with his ability and falls with the question's difficulty.
std::vector<exam::IrtTaker> Takers(const std::vector<model::Question>& pool) {
  // The fixed seed gives the same takers on every call, so Memory and Database work on identical
  // answers.
  std::mt19937_64 rng(42);
  std::normal_distribution<double> ability(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<exam::IrtTaker> out;
  for (int t = 0; t < kTakers; ++t) {
    exam::IrtTaker taker;
    taker.session_id = 1 + t;
    const double theta = ability(rng);
    for (const auto& q : pool) {
      // Difficulty runs from -2.5 to 2.25 in steps of 0.25, repeating every 20 ids; id 7 gives (7
      // - 10) / 4 = -0.75, and id 20 gives -2.5.
      const double b = (static_cast<double>(q.id % 20) - 10) / 4;
      // Logistic chance of a right answer; with theta 0 and b -0.75 it is 1 / (1 + e^-0.75), about
      // 0.68.
      const bool right = u(rng) < 1 / (1 + std::exp(-(theta - b)));
      exam::AnswerState a;
      if (q.type == "multiple_choice" || q.type == "true_false") {
        // A right answer picks the correct option 0, and a wrong one picks option 2, which is
        // never marked correct.
        a.selected_option_id = q.options[right ? 0 : 2].id;
      } else if (q.type == "complex_multiple_choice") {
        // A right answer lists both correct option ids, "[30,31]" for question 3; a wrong one
        // lists only the first.
        a.essay_answer = right ? "[" + std::to_string(q.options[0].id) + "," + std::to_string(q.options[1].id) + "]"
                               : "[" + std::to_string(q.options[0].id) + "]";
      } else if (q.type == "short_answer") {
        a.essay_answer = right ? "Fotosintesis" : "respirasi";
      } else {
        a.essay_answer = "uraian";
        // Essays carry their score directly, 1 when right and 0.3 otherwise, with the same text
        // for every taker.
        a.score_obtained = right ? 1 : 0.3;
      }
      taker.answers[q.id] = a;
      taker.sequence.push_back(q.id);
    }
    out.push_back(std::move(taker));
  }
  return out;
}

void Memory() {
  const auto pool = Pool();
  const auto takers = Takers(pool);
  std::vector<double> runs;
  exam::IrtCalibration cal;
  // Five timed runs; after sorting, runs[2] is the median and runs[0] the fastest.
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    cal = exam::CalibrateIrt("irt_3pl", pool, {}, takers, "standard_100");
    runs.push_back(Seconds(std::chrono::steady_clock::now() - t0));
  }
  std::sort(runs.begin(), runs.end());
  std::printf("irt in memory: %d takers x %d items, 3PL: median %.3f s, best %.3f s (target < 1 s) %s\n", kTakers,
              kItems, runs[2], runs[0], runs[2] < 1 ? "OK" : "TOO SLOW");
  // The theta statistics come from the last of the five calibrations.
  std::printf("  mean theta %.3f, sd %.3f\n", cal.mean_theta, cal.sd_theta);
}

void Database() {
  if (!std::getenv("PGHOST")) {
    std::printf("irt on a database: skipped (no PGHOST)\n");
    return;
  }
  testsupport::TestDatabase db;
  // The schema must exist before the inserts below.
  database::AutoMigrate(db.db());
  const auto pool = Pool();
  const auto takers = Takers(pool);
  // Seeds one admin who owns one bank, one schedule scored as irt_3pl and linked to that bank, a
  // level, and students S1 to S1000 from generate_series.
  db.Exec(
      "INSERT INTO users (name, email, password_hash, role) VALUES ('Admin', 'a@x.id', 'h', 'admin');"
      "INSERT INTO question_banks (owner_id, code, title, slug) VALUES ((SELECT min(id) FROM users), 'B', 'B', 'b');"
      "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, scoring_system) VALUES "
      "('IRT', now(), now(), 90, 'irt_3pl');"
      "INSERT INTO schedule_banks (schedule_id, bank_id) SELECT max(s.id), max(b.id) FROM schedules s, question_banks "
      "b;"
      "INSERT INTO levels (code, name) VALUES ('X', 'X');"
      "INSERT INTO students (student_id, name, password_hash, password_plain) SELECT 'S' || i, 'Siswa', 'h', 'pw' "
      "FROM generate_series(1, " +
      std::to_string(kTakers) + ") i;");
  std::string sql;
  // Questions and options keep the ids from Pool, so the option ids inside the stored answers
  // point at real rows.
  for (const auto& q : pool) {
    sql += "INSERT INTO questions (id, bank_id, type, content, weight, answer_key) VALUES (" + std::to_string(q.id) +
           ", (SELECT max(id) FROM question_banks), '" + q.type + "', 'Soal', 1, '" + q.answer_key + "');";
    for (const auto& o : q.options)
      sql += "INSERT INTO question_options (id, question_id, option_text, is_correct) VALUES (" + std::to_string(o.id) +
             ", " + std::to_string(q.id) + ", 'Pilihan', " + (o.is_correct ? "true" : "false") + ");";
  }
  db.Exec(sql);
  sql.clear();
  for (const auto& t : takers) {
    std::string answers = exam::DumpAnswers(t.answers);
    std::string quoted;
    // Doubles each single quote so the answers JSON stays inside its SQL string literal.
    for (char ch : answers) {
      if (ch == '\'') quoted += '\'';
      quoted += ch;
    }
    // The student is the smallest student id plus session_id - 1, so taker 1 gets the smallest id.
    sql +=
        "INSERT INTO exam_sessions (schedule_id, student_id, status, answers, question_sequence) VALUES ((SELECT "
        "max(id) FROM schedules), (SELECT min(id) FROM students) + " +
        std::to_string(t.session_id - 1) + ", 'finished', '" + quoted + "', '" +
        exam::DumpQuestionSequence(t.sequence) + "');";
  }
  // All 1,000 sessions go to the database in a single Exec call.
  db.Exec(sql);

  const auto schedule = std::stoull(testsupport::One(db, "SELECT max(id) FROM schedules"));
  exam::IrtEngine engine(db.shared());
  std::vector<double> runs;
  // Three runs; after sorting, runs[1] is the median.
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto report = engine.CalibrateAndScoreSchedule(schedule);
    runs.push_back(Seconds(std::chrono::steady_clock::now() - t0));
    // A missing report or a wrong participant count is only printed, and timing goes on.
    if (!report || (*report)["participant_count"] != kTakers) std::printf("  unexpected report\n");
  }
  std::sort(runs.begin(), runs.end());
  std::printf("irt on a database (read, compute, %d writes, report): median %.3f s, best %.3f s\n", kTakers, runs[1],
              runs[0]);
}

}  // namespace

int main() {
  // Unbuffered stdout makes each result line appear as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Memory();
  Database();
  return 0;
}
