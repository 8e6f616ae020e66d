// Remedial schedules through the running server.

#include "tests/integration/analytics_fixture.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::json;

// Fixture for the remedial routes: adds a generate call and a lookup in the eligible list on top
// of the shared analytics fixture.
class AnalyticsRemedial : public AnalyticsTest {
 protected:
  // Posts as administrator and hands back the raw response, so callers can check failing statuses
  // and error bodies as well as success.
  static testsupport::HttpResponse Generate(const json& body) {
    auto c = Admin();
    return Post(c, "/api/admin/remedial/generate", body);
  }
  // Reads the whole eligible list and returns the row for one schedule id. A null json means the
  // schedule is not listed, which the archived check below relies on.
  static json Candidate(std::uint64_t schedule) {
    const json list = Admin().Get("/api/admin/remedial/eligible").Json()["data"];
    for (const auto& row : list)
      if (row["schedule_id"] == schedule) return row;
    return json();
  }
};

TEST_F(AnalyticsRemedial, CandidatesAndGeneration) {
  // Three classes, so the remedial schedule can be shown to take only the classes whose students
  // failed.
  auto classA = rows_->Class("XII A"), classB = rows_->Class("XII B"), classC = rows_->Class("XII C");
  auto bank1 = rows_->Bank(), bank2 = rows_->Bank();
  auto q = rows_->Add(bank1, "multiple_choice", 1, {{"A", "", true}});
  auto src = Schedule({bank1, bank2});
  // type_order 'null' on the source comes back as [] on the remedial copy (see the expected row
  // below), while the three false flags are copied as they are.
  db_->Exec(
      "UPDATE schedules SET random_questions = false, show_result = false, must_answer_all = false, "
      "type_order = 'null', title = 'Matematika' WHERE id = " +
      std::to_string(src));
  for (auto g : {classA, classB, classC})
    db_->Exec("INSERT INTO schedule_groups (schedule_id, group_id) VALUES (" + std::to_string(src) + ", " +
              std::to_string(g) + ")");
  auto twice = rows_->Student("Rina", classA);
  auto once = rows_->Student("Sari", classB);
  auto passed = rows_->Student("Tari", classC);
  // With a passing grade of 75 the boundary lies between 74.99, which fails, and 75, which passes.
  // Rina's two failing sessions still yield a single participant later.
  Finished(src, twice, {q.id}, 50);
  Finished(src, twice, {q.id}, 60);  // a second failing attempt
  Finished(src, once, {q.id}, 74.99);
  Finished(src, passed, {q.id}, 75);
  // An ongoing session counts toward total_student but not toward failed_count. total_student 5
  // matches the five sessions, Rina's two included, and failed_count 3 the three finished below
  // 75.
  rows_->Session(src, rows_->Student("Umar", classC), {q.id}, 5, "ongoing");

  json row = Candidate(src);
  EXPECT_EQ(row["title"], "Matematika");
  EXPECT_EQ(row["event_name"], "-");
  EXPECT_EQ(row["passing_grade"], 75);
  EXPECT_EQ(row["failed_count"], 3);
  EXPECT_EQ(row["total_student"], 5);
  EXPECT_TRUE(row["created_at"].is_string());
  auto r = Admin().Get("/api/admin/remedial/eligible");
  EXPECT_EQ(r.Json()["status"], "success");
  EXPECT_EQ(r.Json()["message"], "Berhasil mengambil data");

  // Only running sessions: listed with nobody failed; archived: not listed.
  auto running = Schedule({bank1});
  // A running session with nobody finished keeps the schedule on the list, with failed_count 0.
  rows_->Session(running, rows_->Student("V"), {q.id}, 5, "ongoing");
  EXPECT_EQ(Candidate(running)["failed_count"], 0);
  EXPECT_EQ(Candidate(running)["total_student"], 1);
  db_->Exec("UPDATE schedules SET is_archived = true WHERE id = " + std::to_string(running));
  EXPECT_TRUE(Candidate(running).is_null());

  // The start uses the blank form with no zone and the end an ISO time with +07:00, and both must
  // land two hours apart. The body's passing_grade 60 replaces the source's 75.
  r = Generate({{"source_schedule_id", src},
                {"start_datetime", "2024-05-01 08:00"},
                {"end_datetime", "2024-05-01T10:00:00+07:00"},
                {"passing_grade", 60}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), (json{{"status", "success"}, {"message", "Jadwal remedial berhasil dibuat dan dialokasikan"}}));
  // The remedial schedule is named "Remedial - " plus the source title; max(id) picks the one just
  // created.
  const auto id = examtest::Id(*db_, "SELECT max(id) FROM schedules WHERE title = 'Remedial - Matematika'");
  const std::string where = " WHERE id = " + std::to_string(id);
  EXPECT_EQ(One("SELECT passing_grade::text || ' ' || random_questions || ' ' || show_result || ' ' || "
                "must_answer_all || ' ' || max_attempts || ' ' || session_name || ' ' || is_active || ' ' || "
                "type_order::text || ' ' || scoring_system FROM schedules" +
                where),
            "60.00 false false false 1 Remedial true [] classical");
  EXPECT_EQ(One("SELECT to_char(end_datetime - start_datetime, 'HH24:MI') FROM schedules" + where), "02:00")
      << "the blank form reads in the server's zone (Asia/Jakarta)";
  EXPECT_EQ(One("SELECT count(*) FROM schedule_banks WHERE schedule_id = " + std::to_string(id)), "2");
  // Only classes A and B appear: class C holds the passing student and the ongoing one, and
  // neither of them failed.
  EXPECT_EQ(One("SELECT string_agg(group_id::text, ',' ORDER BY group_id) FROM schedule_groups WHERE schedule_id = " +
                std::to_string(id)),
            std::to_string(classA) + "," + std::to_string(classB));
  // One participant per failing student, in creation order, so Rina's two failing sessions give a
  // single row.
  EXPECT_EQ(One("SELECT string_agg(student_id::text || ':' || status, ',' ORDER BY id) FROM exam_participants "
                "WHERE schedule_id = " +
                std::to_string(id)),
            std::to_string(twice) + ":not_started," + std::to_string(once) + ":not_started");
}

TEST_F(AnalyticsRemedial, Refusals) {
  auto bank = rows_->Bank();
  auto q = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto all_passed = Schedule({bank});
  Finished(all_passed, rows_->Student("W"), {q.id}, 90);
  auto failing = Schedule({bank});
  // 250 characters plus the 11-character "Remedial - " prefix give 261, which is over the 255 the
  // copy is cut to below.
  db_->Exec("UPDATE schedules SET title = " + examtest::Quote(std::string(250, 'x')) +
            " WHERE id = " + std::to_string(failing));
  Finished(failing, rows_->Student("X"), {q.id}, 10);
  // Counting schedules before and after the refused requests shows that none of them writes a row.
  const auto count = [] { return One("SELECT count(*) FROM schedules"); };
  const std::string before = count();

  // Each refusal names its body, the expected status and message, and whether the response also
  // carries an "error" field; only the 400 validation answers carry it.
  struct Case {
    std::string name;
    json body;
    int status;
    std::string message;
    bool has_error;
  };
  const json start = "2024-05-01T08:00", end = "2024-05-01T10:00";
  // The blank form takes minutes only, so "08:00:00" is refused where "2024-05-01 08:00" was
  // accepted above. A missing source surfaces its lookup error as a 500.
  const std::vector<Case> cases = {
      {"nobody failed",
       {{"source_schedule_id", all_passed}, {"start_datetime", start}, {"end_datetime", end}},
       422,
       "tidak ada siswa yang tidak tuntas pada jadwal ini",
       false},
      {"missing source",
       {{"source_schedule_id", 987654}, {"start_datetime", start}, {"end_datetime", end}},
       500,
       "source schedule not found: record not found",
       false},
      {"seconds with a blank",
       {{"source_schedule_id", failing}, {"start_datetime", "2024-05-01 08:00:00"}, {"end_datetime", end}},
       400,
       "Data tidak valid",
       true},
      {"end before start",
       {{"source_schedule_id", failing}, {"start_datetime", end}, {"end_datetime", start}},
       400,
       "Data tidak valid",
       true},
      {"no times", {{"source_schedule_id", failing}}, 400, "Data tidak valid", true},
      {"not JSON", "x", 400, "Data tidak valid", true},
  };
  for (const auto& k : cases) {
    auto r = Generate(k.body);
    EXPECT_EQ(r.status, k.status) << k.name << r.body;
    EXPECT_EQ(r.Json()["status"], "error") << k.name;
    EXPECT_EQ(r.Json()["message"], k.message) << k.name;
    EXPECT_EQ(r.Json().contains("error"), k.has_error) << k.name << r.body;
  }
  EXPECT_EQ(count(), before) << "nothing written";

  // A long source title is cut to 255 characters.
  auto r = Generate({{"source_schedule_id", failing}, {"start_datetime", start}, {"end_datetime", end}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(One("SELECT length(title) FROM schedules WHERE title LIKE 'Remedial - xxx%'"), "255");

  // With the remedial privilege off for guru, both routes answer 403, the generate route even for
  // an empty object body.
  Privileges("guru", R"({"remedial": false})");
  auto guru = Staff("guru", User("guru"));
  for (const auto& res :
       {guru.Get("/api/admin/remedial/eligible"), Post(guru, "/api/admin/remedial/generate", json::object())}) {
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  }
  // Restores the privileges so later tests see the defaults.
  ResetPrivileges();
}

}  // namespace
