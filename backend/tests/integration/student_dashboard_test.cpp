// The student dashboard through the running server: which schedules land in
// which list, the cards, the grade list with its summary, the profile.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;
using testsupport::ExamFixture;
using testsupport::ScheduleSpec;

// Fixture sharing one live server and database across the whole suite. fx_ is built only after the
// base class's suite setup has made db_ and server_, and it is deleted before the base class tears
// them down.
class StudentDashboardTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    fx_ = new ExamFixture(*db_, server_);
  }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
    LiveServerTest::TearDownTestSuite();
  }
  // The static counter gives every call a new code ("DB1", "DB2", ...) across all tests of the
  // process, so students made by different tests never share a code in the shared database. The
  // class may be absent, and the religion is passed on as given.
  static std::uint64_t NewStudent(std::optional<std::uint64_t> cls, const std::string& religion = "") {
    static int n = 0;
    return fx_->Student("DB" + std::to_string(++n), cls, religion);
  }
  // Each call signs a student token for the given id and prefixes the dashboard route, so path is
  // only the tail, e.g. "/schedules?type=upcoming".
  static testsupport::HttpResponse Get(std::uint64_t student, const std::string& path) {
    return Client(testsupport::StudentToken(student)).Get("/api/student/dashboard" + path);
  }
  // A status other than 200 is recorded as a non-fatal failure, and the "data" value is still
  // returned, which may be null.
  static json Data(std::uint64_t student, const std::string& path) {
    auto res = Get(student, path);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"];
  }
  // A null list gives an empty vector, because the server answers with null rather than an empty
  // array when nothing matches.
  static std::vector<std::string> Titles(const json& list) {
    std::vector<std::string> out;
    if (list.is_null()) return out;
    for (const auto& c : list) out.push_back(c["title"]);
    return out;
  }

  static ExamFixture* fx_;
};
ExamFixture* StudentDashboardTest::fx_ = nullptr;

TEST_F(StudentDashboardTest, WhichListsASchedulesStandsIn) {
  auto cls = fx_->Group("X-A");
  auto bank = fx_->Bank();
  fx_->Questions(bank, "multiple_choice", 2);
  // Every schedule gets the shared bank and class first; the tweak runs afterwards, so it can
  // replace any default, including the groups, as "Kelas Lain" does.
  auto make = [&](const std::string& title, auto tweak) {
    ScheduleSpec s;
    s.title = title;
    s.banks = {bank};
    s.groups = {cls};
    tweak(s);
    return fx_->Schedule(s);
  };
  make("Berjalan", [](ScheduleSpec& s) {
    s.start = "now() - interval '1 minute'";
    s.end = "now() + interval '1 hour'";
  });
  make("Berjalan Dulu", [](ScheduleSpec& s) {
    s.start = "now() - interval '5 minutes'";
    s.end = "now() + interval '1 hour'";
  });
  make("Selesai", [](ScheduleSpec& s) {
    s.start = "now() - interval '3 hours'";
    s.end = "now() - interval '1 hour'";
  });
  // Keeps the default times, so it is running but inactive; no case expects it. "Nonaktif Selesai"
  // below shows that inactive schedules still reach history.
  make("Nonaktif Berjalan", [](ScheduleSpec& s) { s.is_active = false; });
  make("Nonaktif Selesai", [](ScheduleSpec& s) {
    s.is_active = false;
    s.start = "now() - interval '2 days'";
    s.end = "now() - interval '1 day'";
  });
  // Archived with the default times; it is expected in no list.
  make("Diarsipkan", [](ScheduleSpec& s) { s.is_archived = true; });
  make("Besok", [](ScheduleSpec& s) {
    s.start = "now() + interval '1 day'";
    s.end = "now() + interval '1 day 2 hours'";
  });
  // The "Islam" student sees the "ISLAM" target and the "Kristen" student does not, so the match
  // ignores letter case. "all" reaches both.
  make("Khusus Islam", [](ScheduleSpec& s) { s.target_religion = "ISLAM"; });
  make("Semua Agama", [](ScheduleSpec& s) { s.target_religion = "all"; });
  // The lambda captures by reference to make a second class. Both students are in cls, so this
  // schedule is never listed.
  make("Kelas Lain", [&](ScheduleSpec& s) { s.groups = {fx_->Group("X-B")}; });

  auto islam = NewStudent(cls, "Islam");
  auto kristen = NewStudent(cls, "Kristen");
  struct Case {
    const char* name;
    std::uint64_t student;
    const char* type;
    std::vector<std::string> want;
  };
  // Each expected list is compared after sorting both sides, so only membership is checked here.
  // Start order is checked separately further down.
  const std::vector<Case> cases = {
      {"active, start ascending", islam, "active", {"Berjalan Dulu", "Khusus Islam", "Semua Agama", "Berjalan"}},
      {"no type is active", kristen, "", {"Berjalan Dulu", "Semua Agama", "Berjalan"}},
      {"an unknown type is active", kristen, "?type=lainnya", {"Berjalan Dulu", "Semua Agama", "Berjalan"}},
      {"upcoming", islam, "?type=upcoming", {"Besok"}},
      {"history, start descending, inactive included", islam, "?type=history", {"Selesai", "Nonaktif Selesai"}},
  };
  // Schedules created in the same statement order share now(); "Khusus Islam"
  // and "Semua Agama" use the default start (10 minutes ago).
  for (const auto& c : cases) {
    // An empty type sends no query string, a type starting with '?' is used as it stands, and
    // anything else is prefixed with "?type=". For example, "active" becomes
    // "/schedules?type=active".
    auto res = Get(c.student, std::string("/schedules") +
                                  (c.type[0] ? (c.type[0] == '?' ? c.type : std::string("?type=") + c.type) : ""));
    ASSERT_EQ(res.status, 200) << c.name;
    auto j = res.Json();
    auto want = c.want;
    auto got = Titles(j["data"]);
    std::sort(want.begin(), want.end());
    auto sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, want) << c.name;
  }
  auto active = Data(islam, "/schedules?type=active");
  EXPECT_EQ(active[0]["status"], "ongoing");
  // "Berjalan" started 1 minute ago, later than the other active ones (5 and 10 minutes ago), so
  // ascending start order puts it last.
  EXPECT_EQ(Titles(active).back(), "Berjalan") << "start ascending";
  EXPECT_EQ(Get(islam, "/schedules?type=upcoming").Json()["message"], "Jadwal mendatang berhasil dimuat");
  EXPECT_EQ(Data(islam, "/schedules?type=upcoming")[0]["status"], "upcoming");
  EXPECT_EQ(Data(islam, "/schedules?type=history")[0]["status"], "history");

  // type=all answers with an object keyed by list name instead of an array, hence the ["upcoming"]
  // lookup.
  auto all = Get(islam, "/schedules?type=all");
  EXPECT_EQ(all.Json()["message"], "Seluruh jadwal berhasil dimuat");
  EXPECT_EQ(Titles(all.Json()["data"]["upcoming"]), std::vector<std::string>{"Besok"});

  // A student without a class is admitted to no class schedule.
  auto classless = NewStudent(std::nullopt, "Islam");
  // A student with no class gets null data, not an empty array.
  EXPECT_TRUE(Data(classless, "/schedules?type=active").is_null());
}

// target_type "student" limits the schedule to its listed participants even though the class is in
// groups. The classmate in the same class gets null.
TEST_F(StudentDashboardTest, ChosenStudentsSeeTheirSchedulesOnly) {
  auto cls = fx_->Group("X-C");
  ScheduleSpec s;
  s.title = "Susulan";
  s.target_type = "student";
  s.groups = {cls};
  auto sch = fx_->Schedule(s);
  auto chosen = NewStudent(cls);
  auto classmate = NewStudent(cls);
  fx_->Participant(sch, chosen);
  EXPECT_EQ(Titles(Data(chosen, "/schedules")), std::vector<std::string>{"Susulan"});
  EXPECT_TRUE(Data(classmate, "/schedules").is_null());
}

TEST_F(StudentDashboardTest, CardContents) {
  auto cls = fx_->Group("X-D");
  auto subject = fx_->Subject("MTK", "Matematika");
  // The configured bank has 30 multiple-choice and 10 essay questions but asks for 10 and 5. The
  // "{}" bank sets no counts.
  auto configured =
      fx_->Bank(R"({"multiple_choice":{"count":10},"essay":{"count":5},"matching":{"count":0}})", "standard", subject);
  fx_->Questions(configured, "multiple_choice", 30);
  fx_->Questions(configured, "essay", 10);
  auto plain = fx_->Bank("{}");
  fx_->Questions(plain, "true_false", 2);
  fx_->Questions(plain, "sorting", 1);
  auto event = fx_->Event("PAS Ganjil");
  ScheduleSpec s;
  s.title = "Matematika";
  s.banks = {configured, plain};
  s.groups = {cls};
  s.event_id = event;
  // With the order ["essay"], essay comes first in the summary. The other types follow in the
  // order shown in the expected JSON.
  s.type_order = R"(["essay"])";
  s.show_explanation = true;
  s.passing_grade = 70;
  s.use_token = true;
  auto sch = fx_->Schedule(s);
  ScheduleSpec general;
  general.title = "Umum";
  general.banks = {plain};
  general.groups = {cls};
  fx_->Schedule(general);

  auto st = NewStudent(cls);
  auto cards = Data(st, "/schedules");
  ASSERT_EQ(cards.size(), 2u);
  // The order of the two cards is not fixed, so each is picked by its title.
  auto card = cards[0]["title"] == "Matematika" ? cards[0] : cards[1];
  auto other = cards[0]["title"] == "Matematika" ? cards[1] : cards[0];
  EXPECT_EQ(card["id"], sch);
  EXPECT_EQ(card["event_name"], "PAS Ganjil");
  EXPECT_EQ(card["subject_id"], subject);
  EXPECT_EQ(card["subject_name"], "Matematika");
  EXPECT_EQ(card["subject_code"], "MTK");
  // 43 = 30 + 10 + 2 + 1, every question of both banks. The type summary instead uses the
  // configured counts 10 and 5.
  EXPECT_EQ(card["question_count"], 43);
  EXPECT_EQ(card["question_types_summary"],
            json::parse(R"J([{"type":"essay","label":"Uraian / Esai","count":5},)J"
                        R"J({"type":"multiple_choice","label":"Pilihan Ganda (PG)","count":10},)J"
                        R"J({"type":"true_false","label":"Benar / Salah","count":2},)J"
                        R"J({"type":"sorting","label":"Mengurutkan","count":1}])J"));
  EXPECT_EQ(card["passing_grade"], 70);
  EXPECT_EQ(card["is_completed"], false);
  EXPECT_EQ(card["use_token"], true);
  // show_explanation is set on the schedule, yet the card reports false while the schedule is
  // still open. After the end is moved into the past, history reports true.
  EXPECT_EQ(card["show_explanation"], false) << "still open";
  EXPECT_FALSE(card.contains("session_id"));
  EXPECT_FALSE(card.contains("score"));
  EXPECT_FALSE(card.contains("running_session_id"));
  // With no event the name is empty. With no subject the card has no subject_id key and uses the
  // general subject name and code.
  EXPECT_EQ(other["event_name"], "");
  EXPECT_FALSE(other.contains("subject_id"));
  EXPECT_EQ(other["subject_name"], "Mata Pelajaran Umum");
  EXPECT_EQ(other["subject_code"], "UMUM");

  // A running attempt (also a blocked one) is named, so the screen offers to
  // go on with it.
  auto running = fx_->Session(sch, st, "blocked", "started_at", "now() - interval '3 hours'");
  // Stays null if the card is not found, which makes the comparison below fail.
  json named;
  for (const auto& c : Data(st, "/schedules?type=active"))
    if (c["id"] == sch) named = c["running_session_id"];
  // The session's status is "blocked", yet it is still reported as the running attempt.
  EXPECT_EQ(named, running);
  // Finishing it 150 minutes ago leaves three finished attempts once the next two are added: 150,
  // 100 and 30 minutes ago.
  fx_->Exec("UPDATE exam_sessions SET status = 'finished', finished_at = now() - interval '150 minutes' WHERE id = " +
            std::to_string(running));

  // Two more finished attempts: the card shows the newest; once ended, the explanation.
  fx_->Session(sch, st, "finished", "total_score, started_at, finished_at",
               "60, now() - interval '2 hours', now() - interval '100 minutes'");
  // This attempt finished last (30 minutes ago), so its 87.5 is the score expected on the card.
  auto newest = fx_->Session(sch, st, "finished", "total_score, started_at, finished_at",
                             "87.5, now() - interval '1 hour', now() - interval '30 minutes'");
  // Moving the end one minute into the past takes the schedule out of the active list and into
  // history.
  fx_->Exec("UPDATE schedules SET end_datetime = now() - interval '1 minute' WHERE id = " + std::to_string(sch));
  auto history = Data(st, "/schedules?type=history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["is_completed"], true);
  EXPECT_EQ(history[0]["session_id"], newest);
  EXPECT_EQ(history[0]["score"], 87.5);
  EXPECT_TRUE(history[0]["finished_at"].is_string());
  EXPECT_EQ(history[0]["show_explanation"], true);
  EXPECT_FALSE(history[0].contains("running_session_id"));

  // A school that hides results shows no score.
  fx_->Exec("UPDATE schedules SET show_result = false WHERE id = " + std::to_string(sch));
  // With show_result false, the score key is dropped but session_id still names the newest
  // attempt.
  history = Data(st, "/schedules?type=history");
  EXPECT_FALSE(history[0].contains("score"));
  EXPECT_EQ(history[0]["session_id"], newest);
}

TEST_F(StudentDashboardTest, GradesAndSummary) {
  auto cls = fx_->Group("X-E");
  auto subject = fx_->Subject("BIO-UJI", "Biologi");
  auto bank = fx_->Bank("{}", "standard", subject);
  auto st = NewStudent(cls);

  // With no finished sessions, grades and subjects are null and every summary figure is 0.
  auto empty = Data(st, "/grades");
  EXPECT_TRUE(empty["grades"].is_null());
  EXPECT_TRUE(empty["subjects"].is_null());
  EXPECT_EQ(empty["summary"], json({{"average_score", 0},
                                    {"highest_score", 0},
                                    {"lowest_score", 0},
                                    {"total_exams", 0},
                                    {"total_passed", 0},
                                    {"total_remedial", 0}}));

  std::vector<std::uint64_t> sessions;
  int minutes = 300;
  // The scores 80, 70 and 90.126 finish 300, 240 and 180 minutes ago. std::to_string writes them
  // with six decimals, e.g. "90.126000".
  for (double score : {80.0, 70.0, 90.126}) {
    ScheduleSpec s;
    // The int cast gives the titles "Ulangan 80", "Ulangan 70" and "Ulangan 90".
    s.title = "Ulangan " + std::to_string(static_cast<int>(score));
    s.banks = {bank};
    s.groups = {cls};
    auto sch = fx_->Schedule(s);
    sessions.push_back(
        fx_->Session(sch, st, "finished", "total_score, finished_at",
                     std::to_string(score) + ", now() - interval '" + std::to_string(minutes) + " minutes'"));
    minutes -= 60;
  }
  // The hidden schedule has no bank, so no subject; its session finishes now, the newest of all
  // four.
  ScheduleSpec hidden;
  hidden.title = "Rahasia";
  hidden.show_result = false;
  hidden.groups = {cls};
  auto hidden_session = fx_->Session(fx_->Schedule(hidden), st, "finished", "total_score, finished_at", "10, now()");

  auto res = Get(st, "/grades");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["message"], "Rekap nilai berhasil dimuat");
  auto g = res.Json()["data"];
  ASSERT_EQ(g["grades"].size(), 4u);
  // Newest finish first gives the order: hidden, 90.126, 70, 80.
  EXPECT_EQ(g["grades"][0]["session_id"], hidden_session) << "newest finish first";
  EXPECT_FALSE(g["grades"][0].contains("total_score"));
  EXPECT_FALSE(g["grades"][0].contains("is_passed"));
  EXPECT_EQ(g["grades"][0]["subject_name"], "Mata Pelajaran Umum");
  const auto& top = g["grades"][1];
  EXPECT_EQ(top["session_id"], sessions[2]);
  // 90.126 is reported rounded to two decimals, 90.13.
  EXPECT_EQ(top["total_score"], 90.13);
  EXPECT_EQ(top["is_passed"], true);
  EXPECT_EQ(top["subject_id"], subject);
  // The passing grade of 75 is not set by this test. 70 (grades[2]) is below it, so is_passed is
  // false.
  EXPECT_EQ(top["passing_grade"], 75);
  EXPECT_EQ(g["grades"][2]["is_passed"], false);
  // Only Biologi is listed, because the hidden schedule has no subject.
  EXPECT_EQ(g["subjects"],
            json::parse(R"([{"id":)" + std::to_string(subject) + R"(,"name":"Biologi","code":"BIO-UJI"}])"));
  // The hidden session is left out. (80 + 70 + 90.126) / 3 = 80.042 gives 80.04. Both 80 and 90.13
  // reach 75, so 2 passed and 1 remedial.
  EXPECT_EQ(g["summary"], json({{"average_score", 80.04},
                                {"highest_score", 90.13},
                                {"lowest_score", 70},
                                {"total_exams", 3},
                                {"total_passed", 2},
                                {"total_remedial", 1}}));
}

TEST_F(StudentDashboardTest, ProfileAndMissingStudents) {
  auto cls = fx_->Group("XII-Z");
  auto st = fx_->Student("NIS-900", cls, "", "Siti Aminah");
  auto res = Get(st, "/profile");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["message"], "Profil siswa berhasil dimuat");
  // participant_id repeats the student code. The room is "-" because none is set, and the session
  // reads "Sesi 1" without this test setting one.
  EXPECT_EQ(res.Json()["data"], json({{"id", st},
                                      {"name", "Siti Aminah"},
                                      {"student_code", "NIS-900"},
                                      {"participant_id", "NIS-900"},
                                      {"participant_group", "XII-Z"},
                                      {"photo_url", ""},
                                      {"room", "-"},
                                      {"session", "Sesi 1"}}));
  auto classless = fx_->Student("NIS-901", std::nullopt);
  // An empty session_name is shown as "-". A student with no class is shown as "Tanpa Rombel".
  fx_->Exec("UPDATE students SET session_name = '' WHERE id = " + std::to_string(classless));
  auto p = Data(classless, "/profile");
  EXPECT_EQ(p["participant_group"], "Tanpa Rombel");
  EXPECT_EQ(p["session"], "-");

  // The token of a student who no longer exists is refused before any
  // dashboard route runs.
  const std::uint64_t ghost = 987654;
  // The token is signed for id 987654, which no student row has. Each route answers 401 with the
  // same message.
  for (const char* path : {"/schedules", "/schedules?type=all", "/profile", "/grades"}) {
    res = Get(ghost, path);
    EXPECT_EQ(res.status, 401) << path;
    EXPECT_EQ(res.Json()["message"], "Akun tidak aktif atau tidak ditemukan. Silakan login kembali.") << path;
  }
}

}  // namespace
