/*
 * Tests that derive from ScheduleTest must call ScheduleTest::SetUpTestSuite before their own
 * setup, because it fills the static account ids that later helpers read. Admin(), Guru(),
 * Colleague() and Operator() each build a fresh HTTP client from a staff token for one of those
 * ids. Every creating helper returns the new row id and feeds the next step: Level() feeds Class,
 * Class feeds Student, and Bank feeds Question and Body. Body, Schedule and Path build the
 * requests that tests send to the schedule routes. One, Count, Column and Participants read the
 * database back so tests can compare state.
 */
#pragma once
// Shared pieces of the schedule tests: one running server on a fresh database
// per suite, staff accounts of each role with tokens, classes and students made
// through their routes, banks and questions inserted directly, and a few
// builders of schedule bodies.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace schedtest {

using nlohmann::json;
using Ids = std::vector<std::uint64_t>;

// The base suite fixture for the schedule tests: all state lives in static members, so every test
// in a suite shares the same users, level and database.
class ScheduleTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    // level_ is a static inline shared by every suite that derives from this class. Each suite has
    // its own database, so a level id left over from an earlier suite would not exist here;
    // resetting it to 0 makes Level() create a new one.
    level_ = 0;
    admin_id_ = User("Admin Jadwal", "admin");
    guru_id_ = User("Bu Guru", "guru");
    colleague_id_ = User("Pak Rekan", "guru");
    operator_id_ = User("Operator", "operator");
  }

  // ---- staff ----
  static std::uint64_t User(const std::string& name, const std::string& role) {
    // This counter is function-static and is never reset between suites. The emails it numbers
    // therefore stay distinct across the whole run, even when names and roles repeat.
    static int n = 0;
    return Id("INSERT INTO users (name, email, password_hash, role, is_active) VALUES ('" + name + "', 'u" +
              std::to_string(++n) + "-" + role + "@sekolah.id', 'x', '" + role + "', true) RETURNING id");
  }
  static testsupport::HttpClient As(std::uint64_t id, const std::string& role) {
    // The role and id go into the token only, with no check against the users table. Tests use
    // this to build clients for ids with no account, such as 0.
    return Client(testsupport::StaffToken(role, id));
  }
  static testsupport::HttpClient Admin() { return As(admin_id_, "admin"); }
  static testsupport::HttpClient Guru() { return As(guru_id_, "guru"); }
  static testsupport::HttpClient Colleague() { return As(colleague_id_, "guru"); }
  static testsupport::HttpClient Operator() { return As(operator_id_, "operator"); }

  // ---- SQL ----
  static void Exec(const std::string& sql) { db_->Exec(sql); }
  static std::string One(const std::string& sql) { return testsupport::One(*db_, sql); }
  static long long Count(const std::string& sql) { return testsupport::Count(*db_, sql); }
  // std::stoull throws if the query returns text that is not a number, so a failed RETURNING or a
  // missing row stops the test with an exception instead of giving id 0.
  static std::uint64_t Id(const std::string& sql) { return std::stoull(One(sql)); }

  // ---- people through their routes ----
  // One level per suite (each suite has its own database).
  static std::uint64_t Level() {
    // The level is created lazily on the first Class or Student call. If the create fails, Created
    // returns 0, level_ stays 0, and the next call tries again.
    if (level_ == 0) level_ = Created(Admin().Post("/api/admin/master/levels", {{"code", "LV"}, {"name", "Tingkat"}}));
    return level_;
  }
  static std::uint64_t Class(const std::string& name) {
    return Created(Admin().Post("/api/admin/master/groups", {{"level_id", Level()}, {"code", name}, {"name", name}}));
  }
  static std::uint64_t Student(const std::string& code, std::uint64_t group, const std::string& religion = "Islam") {
    auto r = Admin().Post("/api/admin/master/students", {{"student_id", code},
                                                         {"name", "Siswa " + code},
                                                         {"password", "pw-" + code},
                                                         {"level_id", Level()},
                                                         {"group_id", group},
                                                         {"religion", religion}});
    // This is EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // that return void. The id is then looked up by code, since the response body is not read.
    EXPECT_EQ(r.status, 201) << r.body;
    return Id("SELECT id FROM students WHERE student_id = '" + code + "'");
  }
  static void Block(std::uint64_t student) {
    auto r = Admin().Put("/api/admin/master/students/" + std::to_string(student), {{"status", "blocked"}});
    // An ASSERT in a helper returns only from the helper. The calling test keeps running, with the
    // failure already recorded.
    ASSERT_EQ(r.status, 200) << r.body;
  }
  static std::uint64_t Created(const testsupport::HttpResponse& r) {
    EXPECT_EQ(r.status, 201) << r.body;
    // After recording a failed create, the function returns 0 instead of throwing, and callers
    // keep going with that 0.
    return r.status == 201 ? r.Json()["data"]["id"].get<std::uint64_t>() : 0;
  }

  // ---- banks and questions, inserted directly ----
  static std::uint64_t Bank(std::uint64_t owner, const std::string& title, bool active = true) {
    static int n = 0;
    // The code comes from a per-process counter (B1, B2, …), and the slug is derived from it, so
    // each bank gets a distinct code and slug whatever its title.
    const std::string code = "B" + std::to_string(++n);
    return Id("INSERT INTO question_banks (owner_id, code, title, slug, is_active) VALUES (" + std::to_string(owner) +
              ", '" + code + "', '" + title + "', '" + code + "-slug', " + (active ? "true" : "false") +
              ") RETURNING id");
  }
  static std::uint64_t Question(std::uint64_t bank, const std::string& content) {
    auto q = Id("INSERT INTO questions (bank_id, type, content) VALUES (" + std::to_string(bank) +
                ", 'multiple_choice', '" + content + "') RETURNING id");
    // Each question gets two options, 'A' marked correct and 'B' not.
    Exec("INSERT INTO question_options (question_id, option_text, is_correct) VALUES (" + std::to_string(q) +
         ", 'A', true), (" + std::to_string(q) + ", 'B', false)");
    return q;
  }
  static std::uint64_t Session(std::uint64_t schedule, std::uint64_t student, const std::string& status,
                               const std::string& sequence = "[]") {
    // status is stored as given, e.g. "ongoing" or "finished". sequence is JSON text and defaults
    // to an empty list.
    return Id("INSERT INTO exam_sessions (schedule_id, student_id, status, question_sequence) VALUES (" +
              std::to_string(schedule) + ", " + std::to_string(student) + ", '" + status + "', '" + sequence +
              "') RETURNING id");
  }

  // ---- schedule bodies ----
  static json Body(const Ids& banks, const Ids& groups, const std::string& title = "Ulangan Harian") {
    // Start and end are fixed two hours apart and the duration is 90 minutes, so the body passes
    // the time checks. type_order is a JSON string, not an array. Fields left out take the
    // server's defaults.
    return json{{"title", title},
                {"start_datetime", "2030-01-05T07:30:00+07:00"},
                {"end_datetime", "2030-01-05T09:30:00+07:00"},
                {"duration_minutes", 90},
                {"type_order", "[]"},
                {"bank_ids", banks},
                {"group_ids", groups}};
  }
  // Creates through the route as the caller; returns the new id.
  static std::uint64_t Schedule(testsupport::HttpClient c, const json& body) {
    auto r = c.Post("/api/admin/schedules", body);
    EXPECT_EQ(r.status, 201) << r.body;
    // Returns 0 on failure, so tests can assert a successful create with EXPECT_NE(…, 0u).
    return r.status == 201 ? r.Json()["data"]["id"].get<std::uint64_t>() : 0;
  }
  static std::string Path(std::uint64_t id, const std::string& rest = "") {
    // rest is appended verbatim, so it can be a sub-route like "/duplicate" or a query like
    // "?force=1".
    return "/api/admin/schedules/" + std::to_string(id) + rest;
  }
  // The student ids enrolled in the schedule, ascending.
  static Ids Participants(std::uint64_t schedule) {
    Ids out;
    // The rows are ordered so the result can be compared directly with an ascending Ids literal.
    for (const auto& row : testsupport::Query(*db_, "SELECT student_id FROM exam_participants WHERE schedule_id = " +
                                                        std::to_string(schedule) + " ORDER BY student_id"))
      out.push_back(row[0].as<std::uint64_t>());
    return out;
  }
  static Ids Column(const std::string& sql) {
    Ids out;
    // Only the first column of each row is kept, in the order the query gives. Callers that
    // compare more than one value add their own ORDER BY.
    for (const auto& row : testsupport::Query(*db_, sql)) out.push_back(row[0].as<std::uint64_t>());
    return out;
  }
  static json Envelope(const char* status, const std::string& message) {
    // The envelope holds exactly these two keys, so comparing a whole response against it also
    // checks that no data key came back.
    return json{{"status", status}, {"message", message}};
  }

  static inline std::uint64_t level_ = 0;
  static inline std::uint64_t admin_id_ = 0, guru_id_ = 0, colleague_id_ = 0, operator_id_ = 0;
};

}  // namespace schedtest
