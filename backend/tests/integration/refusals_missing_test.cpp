// Refusals of what no longer exists, or of a deletion a rule forbids, are the
// caller's to act on: a 4xx with the system's Indonesian sentence, never a 500
// with the database's "record not found", and nothing is written.

#include <gtest/gtest.h>

#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

// Empty on purpose: the test uses only db_ and Client(), which come from LiveServerTest.
class RefusalsTest : public testsupport::LiveServerTest {};

TEST_F(RefusalsTest, WhatNoLongerExistsOrIsInUseIsA4xxWithItsSentence) {
  // The fixture builds a group, a student in it, and a bank with one essay question, then
  // schedules that bank for that group. The schedule is what makes deleting the bank a refused
  // case.
  testsupport::ExamFixture fx(*db_);
  const auto group = fx.Group("R-1");
  const auto student = fx.Student("R001", group);
  const auto bank = fx.Bank();
  const auto question = fx.Question(bank, "essay", "Uraikan.");
  testsupport::ScheduleSpec spec;
  spec.banks = {bank};
  spec.groups = {group};
  fx.Schedule(spec);
  // A question and a session that existed once.
  const auto gone = fx.Question(bank, "essay", "Dihapus.");
  // The question is inserted and then deleted with raw SQL, so its id was once valid but now has
  // no row. g carries it into the two admin paths and into the sentence the AI-variants case
  // expects.
  fx.Exec("DELETE FROM questions WHERE id = " + std::to_string(gone));
  // No session is started in this test, so the three student cases expect 404 for this id.
  const std::string missing_session = "987654";

  const std::string admin = testsupport::StaffToken("admin");
  // The token belongs to the fixture's student, so the student routes pass authentication and
  // reach the session lookup.
  const std::string pupil = testsupport::StudentToken(student);
  struct Case {
    const char* what;
    std::string method, path, body, token;
    long status;
    std::string message;
  };
  const std::string g = std::to_string(gone);
  // The sync body names a question that does exist, so the only thing missing is the session.
  const std::vector<Case> cases = {
      {"duplicating a question that no longer exists", "POST", "/api/admin/banks/questions/" + g + "/duplicate", "{}",
       admin, 404, "Soal tidak ditemukan"},
      {"AI variants of a question that no longer exists", "POST", "/api/admin/ai/questions/" + g + "/variants",
       R"({"variant_count":2})", admin, 404, "soal sumber (ID " + g + ") tidak ditemukan"},
      {"deleting a bank a schedule uses", "DELETE", "/api/admin/banks/" + std::to_string(bank), "", admin, 400,
       "Bank Soal tidak dapat dihapus karena sedang digunakan pada satu atau lebih Jadwal Ujian. Hapus relasi pada "
       "jadwal terlebih dahulu."},
      {"loading the runner of a session that does not exist", "GET", "/api/student/exam/" + missing_session + "/init",
       "", pupil, 404, "Sesi tidak ditemukan"},
      {"syncing answers to a session that does not exist", "POST", "/api/student/exam/" + missing_session + "/sync",
       R"({"answers":[{"question_id":)" + std::to_string(question) + R"(,"essay_text":"x","revision":1}]})", pupil, 404,
       "Sesi tidak ditemukan"},
      {"the status check of a session that does not exist", "GET", "/api/student/exam/" + missing_session + "/status",
       "", pupil, 404, "Sesi tidak ditemukan"},
  };
  // Joins the three row counts with slashes; for example, counts 1, 1 and 0 give "1/1/0".
  const auto state = [&] {
    return testsupport::One(*db_, "SELECT count(*) FROM questions") + "/" +
           testsupport::One(*db_, "SELECT count(*) FROM question_banks") + "/" +
           testsupport::One(*db_, "SELECT count(*) FROM exam_sessions");
  };
  const std::string before = state();
  for (const auto& c : cases) {
    // Labels every failure inside this iteration with the case's description.
    SCOPED_TRACE(c.what);
    auto client = Client(c.token);
    auto r = client.Request(c.method, c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    const json body = r.Json();
    EXPECT_EQ(body["message"], c.message);
    // Only checks that the envelope is not a success one, so it holds whatever status word the
    // server uses for refusals.
    EXPECT_NE(body["status"], "success");
  }
  // Checked once after all cases, so any case that wrote a row shows up as a changed count. That
  // includes a bank deletion that was not refused.
  EXPECT_EQ(state(), before) << "nothing written";
}

}  // namespace
