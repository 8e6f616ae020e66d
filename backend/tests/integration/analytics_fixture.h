/*
 * Extends the exam server fixture with helpers the results and analysis tests use to build their
 * data. Schedule creates a schedule and links banks to it, and Finished creates a finished
 * session, then overwrites its total and finish time. SetAnswer writes one Entry-shaped answer
 * object into a session's answers JSON. User, Staff and Admin create staff rows and token-bearing
 * HTTP clients, while Privileges and ResetPrivileges set or clear per-role permission config.
 * Every helper is static and acts on the suite-wide db_, rows_ and server_, so it works only after
 * suite set-up has created those.
 */
#pragma once
// Fixtures of the results and analysis tests: one server on one database, the
// exam rows of exam_answers_fixture.h, bank links, finished sessions with
// their totals and answers, staff users of each role.

#include <string>

#include "tests/integration/exam_answers_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace analyticstest {

using examtest::json;

class AnalyticsTest : public examtest::ExamServerTest {
 protected:
  // sequence defaults to 0, so all banks linked through Schedule share sequence 0.
  static void Link(std::uint64_t schedule, std::uint64_t bank, int sequence = 0) {
    db_->Exec("INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (" + std::to_string(schedule) + ", " +
              std::to_string(bank) + ", " + std::to_string(sequence) + ")");
  }
  static std::uint64_t Schedule(const std::vector<std::uint64_t>& banks, const examtest::ScheduleSpec& spec = {}) {
    auto id = rows_->Schedule(spec);
    for (auto b : banks) Link(id, b);
    return id;
  }
  // A finished session holding `sequence`, with its total and finish time (SQL).
  static std::uint64_t Finished(std::uint64_t schedule, std::uint64_t student,
                                const std::vector<std::uint64_t>& sequence, double total = 0,
                                const std::string& finished_at = "now()") {
    // finished_at is spliced in as raw SQL, so the default "now()" is evaluated by the database,
    // and callers may pass any SQL time expression.
    auto s = rows_->Session(schedule, student, sequence, 90, "finished");
    db_->Exec("UPDATE exam_sessions SET total_score = " + std::to_string(total) + ", finished_at = " + finished_at +
              " WHERE id = " + std::to_string(s));
    return s;
  }
  static void SetAnswer(std::uint64_t session, std::uint64_t question, const json& entry) {
    // jsonb_set with its default create flag adds the question's key when absent and replaces it
    // otherwise, leaving the other answers intact.
    db_->Exec("UPDATE exam_sessions SET answers = jsonb_set(answers, '{" + std::to_string(question) + "}', " +
              examtest::Quote(entry.dump()) + "::jsonb) WHERE id = " + std::to_string(session));
  }
  static json Entry(json option, json essay = nullptr, double score = 0) {
    return {{"selected_option_id", option}, {"essay_answer", essay}, {"is_doubtful", false}, {"score_obtained", score}};
  }
  static std::uint64_t User(const std::string& role) {
    // The static counter gives every call in the process a fresh address, so users made by
    // separate tests never share one.
    static int n = 0;
    std::string mail = role + std::to_string(++n) + "@analytics.test";
    return examtest::Id(*db_, "INSERT INTO users (name, email, password_hash, role) VALUES ('Staf " + mail + "', '" +
                                  mail + "', 'x', '" + role + "') RETURNING id");
  }
  static testsupport::HttpClient Staff(const std::string& role, std::uint64_t id = 1) {
    testsupport::HttpClient c(server_->base_url());
    c.SetToken(testsupport::StaffToken(role, id));
    return c;
  }
  static testsupport::HttpClient Admin() { return Staff("admin", 1); }
  static testsupport::HttpResponse Post(testsupport::HttpClient& c, const std::string& path, const json& body) {
    return c.Request("POST", path, body.dump(), {{"Content-Type", "application/json"}});
  }
  static std::string One(const std::string& sql) { return testsupport::One(*db_, sql); }
  // The upsert replaces an existing role's config, so repeated calls keep one row per role.
  static void Privileges(const std::string& role, const std::string& config) {
    db_->Exec("INSERT INTO md_role_permissions (role, config) VALUES ('" + role + "', " + examtest::Quote(config) +
              ") ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  }
  static void ResetPrivileges() { db_->Exec("DELETE FROM md_role_permissions"); }
};

}  // namespace analyticstest
