/*
 * Writes exam data straight into a test database and starts a server set up for the exam tests.
 * Every statement is built as an SQL string, with text values escaped by Quote and each new id
 * read back from its RETURNING clause. A Rows object holds one counter that makes the codes and
 * titles of its classes, students, banks and schedules unique. Item and Sync build the JSON bodies
 * of sync and finish requests. ExamServerTest gives a whole suite one database, one server and one
 * Rows, created in SetUpTestSuite and destroyed in TearDownTestSuite.
 */
#pragma once
// Fixtures of the answer, finish, scoring and result tests: exam rows written
// straight into the database (banks, questions, schedules, sessions whose
// question sequence is drawn already), a server started with short intervals,
// and waits for what the server does in the background.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"
#include "tests/support/sql.h"
#include "tests/support/wait.h"

namespace examtest {

using nlohmann::json;

// Doubles every single quote and wraps the result in quotes, so a value can sit inside a
// concatenated statement: O'Neil becomes 'O''Neil'.
inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// Parses the value that One returns as an id; std::stoull throws if that text does not start with
// a number.
inline std::uint64_t Id(testsupport::TestDatabase& db, const std::string& sql) {
  return std::stoull(testsupport::One(db, sql));
}

// One option as the bank stores it.
struct Opt {
  std::string text;
  std::string pair;
  bool correct = false;
  double score = 0;
};

struct Question {
  std::uint64_t id = 0;
  std::vector<std::uint64_t> options;  // ids in creation order
};

struct ScheduleSpec {
  int duration_minutes = 90;
  int starts_minutes_ago = 5;  // start_datetime
  int ends_in_minutes = 120;   // end_datetime from now (negative: passed)
  bool show_result = true;
  bool show_explanation = false;
  bool is_active = true;
  bool require_logout_code = false;
  bool strict_end_time = false;
  double passing_grade = 75;
  std::string scoring_system = "classical";
  // Passed through Quote and cast to jsonb by Schedule, so it must be valid JSON text.
  std::string voided = "[]";
};

// Rows of one test database.
class Rows {
 public:
  // server: the running server, told to read its settings again after Setting().
  explicit Rows(testsupport::TestDatabase& db, testsupport::ServerProcess* server = nullptr)
      : db_(db), server_(server) {}

  std::uint64_t Class(const std::string& name) {
    // Only the first call inserts the one level; later calls reuse its id from level_.
    if (!level_) level_ = Id(db_, "INSERT INTO levels (code, name) VALUES ('L-X', 'X') RETURNING id");
    // The group code draws on the same counter n_ as every other builder, so codes never repeat
    // within one Rows: Class then Student gives G1, then S2.
    return Id(db_, "INSERT INTO groups (level_id, code, name) VALUES (" + std::to_string(level_) + ", " +
                       Quote("G" + std::to_string(++n_)) + ", " + Quote(name) + ") RETURNING id");
  }

  // A group_id of 0 stores NULL, a student with no group.
  std::uint64_t Student(const std::string& name, std::uint64_t group_id = 0) {
    std::string code = "S" + std::to_string(++n_);
    // The student code doubles as the plain password.
    return Id(db_, "INSERT INTO students (student_id, name, password_hash, password_plain, group_id) VALUES (" +
                       Quote(code) + ", " + Quote(name) + ", 'x', " + Quote(code) + ", " +
                       (group_id ? std::to_string(group_id) : "NULL") + ") RETURNING id");
  }

  // The owner is the user with the lowest id, so at least one user row must exist or owner_id is
  // NULL.
  std::uint64_t Bank(const std::string& mode = "strict") {
    std::string code = "B" + std::to_string(++n_);
    // One generated code serves as the bank's code, title and slug.
    return Id(db_,
              "INSERT INTO question_banks (owner_id, code, title, slug, complex_scoring_mode) VALUES "
              "((SELECT min(id) FROM users), " +
                  Quote(code) + ", " + Quote(code) + ", " + Quote(code) + ", " + Quote(mode) + ") RETURNING id");
  }

  Question Add(std::uint64_t bank, const std::string& type, double weight, const std::vector<Opt>& opts,
               const std::string& key = "[]", const std::string& content = "Soal") {
    Question q;
    // std::to_string writes a weight of 1 as 1.000000. The key is cast to jsonb and fails the
    // insert if it is not JSON.
    q.id = Id(db_, "INSERT INTO questions (bank_id, type, content, weight, answer_key, explanation) VALUES (" +
                       std::to_string(bank) + ", " + Quote(type) + ", " + Quote(content) + ", " +
                       std::to_string(weight) + ", " + Quote(key) + "::jsonb, 'Pembahasan') RETURNING id");
    // Options are inserted in the order given and their ids kept in that order, so options[1] is
    // the second Opt, the correct B in NewExam's multiple-choice question.
    for (const auto& o : opts) {
      q.options.push_back(Id(db_,
                             "INSERT INTO question_options (question_id, option_text, pair_text, is_correct, "
                             "score) VALUES (" +
                                 std::to_string(q.id) + ", " + Quote(o.text) + ", " + Quote(o.pair) + ", " +
                                 (o.correct ? "true" : "false") + ", " + std::to_string(o.score) + ") RETURNING id"));
    }
    return q;
  }

  std::uint64_t Schedule(const ScheduleSpec& s = {}) {
    return Id(db_,
              "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, show_result, "
              "show_explanation, is_active, require_logout_code, strict_end_time, passing_grade, scoring_system, "
              "voided_questions) VALUES ('Ujian " +
                  std::to_string(++n_) + "', now() - interval '" + std::to_string(s.starts_minutes_ago) +
                  " minutes', now() + interval '" + std::to_string(s.ends_in_minutes) + " minutes', " +
                  std::to_string(s.duration_minutes) + ", " + (s.show_result ? "true" : "false") + ", " +
                  (s.show_explanation ? "true" : "false") + ", " + (s.is_active ? "true" : "false") + ", " +
                  (s.require_logout_code ? "true" : "false") + ", " + (s.strict_end_time ? "true" : "false") + ", " +
                  std::to_string(s.passing_grade) + ", " + Quote(s.scoring_system) + ", " + Quote(s.voided) +
                  "::jsonb) RETURNING id");
  }

  // A running session whose questions were drawn: the sequence and a blank
  // entry per question, started `started_minutes_ago` minutes ago.
  std::uint64_t Session(std::uint64_t schedule, std::uint64_t student, const std::vector<std::uint64_t>& sequence,
                        int started_minutes_ago = 1, const std::string& status = "ongoing") {
    // The answers object is keyed by each id as a string. A repeated id gives one key, while the
    // stored sequence keeps both copies.
    json seq = sequence;
    json answers = json::object();
    for (auto id : sequence)
      answers[std::to_string(id)] = {
          {"selected_option_id", nullptr}, {"essay_answer", nullptr}, {"is_doubtful", false}, {"score_obtained", 0}};
    // The session's start is set relative to the database's now(), not the test's clock.
    return Id(db_,
              "INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, answers, "
              "question_sequence) VALUES (" +
                  std::to_string(schedule) + ", " + std::to_string(student) + ", " + Quote(status) +
                  ", now() - interval '" + std::to_string(started_minutes_ago) + " minutes', " + Quote(answers.dump()) +
                  "::jsonb, " + Quote(seq.dump()) + "::jsonb) RETURNING id");
  }

  void Setting(const std::string& key, const std::string& value) {
    // An upsert: a key written twice keeps only the last value.
    db_.Exec("INSERT INTO app_settings (key, value) VALUES (" + Quote(key) + ", " + Quote(value) +
             ") ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value");
    // Without a server the new value reaches the database only. A failed reload ends only this
    // call, since ASSERT_TRUE returns from the enclosing void function.
    if (server_) {
      ASSERT_TRUE(server_->ReloadSettings()) << server_->Stdout();
    }
  }

  // The stored answers object of a session.
  json Answers(std::uint64_t session) {
    // json::parse throws if the row is missing or its text is not JSON.
    return json::parse(
        testsupport::One(db_, "SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(session)));
  }
  std::string Status(std::uint64_t session) {
    return testsupport::One(db_, "SELECT status FROM exam_sessions WHERE id = " + std::to_string(session));
  }

 private:
  testsupport::TestDatabase& db_;
  testsupport::ServerProcess* server_;
  std::uint64_t level_ = 0;
  int n_ = 0;
};

using testsupport::WaitFor;

// A sync item; without a revision it only fills a question no device answered.
inline json Item(json question_id, json option_id = nullptr, json essay = nullptr, json doubtful = false,
                 json revision = nullptr) {
  json item = {
      {"question_id", question_id}, {"option_id", option_id}, {"essay_text", essay}, {"is_doubtful", doubtful}};
  // A null revision leaves the key out entirely rather than sending null.
  if (!revision.is_null()) item["revision"] = revision;
  return item;
}

// Wraps the items as {"answers": [...]}, the body of both sync and finish.
inline json Sync(std::initializer_list<json> items) { return {{"answers", json::array_t(items)}}; }

// Server environment with short intervals for these tests.
inline std::map<std::string, std::string> ExamEnv(testsupport::TestDatabase& db,
                                                  std::map<std::string, std::string> extra = {}) {
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env["EXAM_FLUSH_INTERVAL"] = "200ms";
  env["EXAM_DEADLINE_GRACE"] = "2s";
  // Extra entries are applied last and win: EXAM_FLUSH_INTERVAL "1h" replaces the default of
  // "200ms".
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// A suite with one server on one database, exam intervals shortened.
class ExamServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new testsupport::TestDatabase();
    server_ = new testsupport::ServerProcess(ExamEnv(*db_));
    // If the start fails, the assertion returns here and rows_ stays null for the suite.
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    rows_ = new Rows(*db_, server_);
  }
  // rows_ goes first because it holds a reference to db_ and a pointer to server_. The server is
  // deleted before the database it uses.
  static void TearDownTestSuite() {
    delete rows_;
    delete server_;
    delete db_;
    rows_ = nullptr;
    server_ = nullptr;
    db_ = nullptr;
  }
  static testsupport::HttpClient Student(std::uint64_t id) {
    testsupport::HttpClient c(server_->base_url());
    c.SetToken(testsupport::StudentToken(id));
    return c;
  }
  static std::string Path(std::uint64_t session, const std::string& what) {
    return "/api/student/exam/" + std::to_string(session) + "/" + what;
  }

  static testsupport::TestDatabase* db_;
  static testsupport::ServerProcess* server_;
  static Rows* rows_;
};

// Inline variable definitions let every test file that includes this header share one copy of the
// suite's objects.
inline testsupport::TestDatabase* ExamServerTest::db_ = nullptr;
inline testsupport::ServerProcess* ExamServerTest::server_ = nullptr;
inline Rows* ExamServerTest::rows_ = nullptr;

}  // namespace examtest
