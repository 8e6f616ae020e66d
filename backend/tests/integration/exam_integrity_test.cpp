// What a student or a staff member must not learn or do through the exam
// routes: remedial schedules outside one's reach, scores of a running session,
// option orders worked out from the ids, a blocked student's old token.

#include <algorithm>
#include <map>

#include "internal/utils/random/shuffle.h"
#include "tests/integration/analytics_fixture.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::json;
using examtest::Item;
using examtest::Sync;

class ExamIntegrity : public AnalyticsTest {
 protected:
  static std::string Id(std::uint64_t id) { return std::to_string(id); }
  static std::string ScheduleCount() { return One("SELECT count(*) FROM schedules"); }
  static json Eligible(testsupport::HttpClient& c) {
    auto r = c.Get("/api/admin/remedial/eligible");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }
  static json Row(const json& list, std::uint64_t schedule) {
    for (const auto& row : list)
      if (row["schedule_id"] == schedule) return row;
    return json();
  }
  static testsupport::HttpResponse Generate(testsupport::HttpClient& c, std::uint64_t source) {
    return Post(
        c, "/api/admin/remedial/generate",
        {{"source_schedule_id", source}, {"start_datetime", "2024-05-01T08:00"}, {"end_datetime", "2024-05-01T10:00"}});
  }
};

// A teacher reaches the remedial routes only for schedules he reaches and
// banks he may use; an operator limited to classes sees and enrols only his
// classes' students.
TEST_F(ExamIntegrity, RemedialFollowsTheResultsReach) {
  const auto owner = User("guru"), stranger = User("guru"), op = User("operator");
  auto classA = rows_->Class("XI A"), classB = rows_->Class("XI B");
  auto own = rows_->Bank(), other = rows_->Bank();
  db_->Exec("UPDATE question_banks SET owner_id = " + Id(owner) + " WHERE id = " + Id(own));
  auto q = rows_->Add(own, "multiple_choice", 1, {{"A", "", true}});
  auto source = Schedule({own, other});
  auto inA = rows_->Student("Ayu", classA), inB = rows_->Student("Bayu", classB);
  Finished(source, inA, {q.id}, 40);
  Finished(source, inB, {q.id}, 50);
  db_->Exec("INSERT INTO user_groups (user_id, group_id) VALUES (" + Id(op) + ", " + Id(classA) + ")");

  // A teacher who owns nothing of the schedule neither lists nor generates it.
  auto guru = Staff("guru", stranger);
  EXPECT_TRUE(Row(Eligible(guru), source).is_null());
  const std::string before = ScheduleCount();
  auto refused = Generate(guru, source);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.Json()["message"], "Access denied");
  EXPECT_EQ(ScheduleCount(), before);

  // The bank's owner reaches the schedule, but not the second bank it draws
  // from: the new schedule would show him that bank's keys.
  auto mine = Staff("guru", owner);
  EXPECT_EQ(Row(Eligible(mine), source)["failed_count"], 2);
  refused = Generate(mine, source);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.Json()["message"], "Anda tidak memiliki akses ke bank soal ini");
  EXPECT_EQ(ScheduleCount(), before);
  db_->Exec("INSERT INTO cbt_bank_accesses (bank_id, user_id) VALUES (" + Id(other) + ", " + Id(owner) + ")");
  ASSERT_EQ(Generate(mine, source).status, 200);
  EXPECT_EQ(One("SELECT created_by_id FROM schedules WHERE id = (SELECT max(id) FROM schedules)"), Id(owner));

  // The operator of class A: counts and enrolment of class A only.
  auto operatorA = Staff("operator", op);
  const json row = Row(Eligible(operatorA), source);
  EXPECT_EQ(row["failed_count"], 1);
  EXPECT_EQ(row["total_student"], 1);
  ASSERT_EQ(Generate(operatorA, source).status, 200);
  const std::string made = "(SELECT max(id) FROM schedules)";
  EXPECT_EQ(One("SELECT string_agg(student_id::text, ',') FROM exam_participants WHERE schedule_id = " + made),
            Id(inA));
  EXPECT_EQ(One("SELECT string_agg(group_id::text, ',') FROM schedule_groups WHERE schedule_id = " + made), Id(classA));
}

// While a session is not finished its result carries no scoring figure: a
// student could otherwise try each option, wait for the sync and read whether
// it was right.
TEST_F(ExamIntegrity, ResultOfAnUnfinishedSessionCarriesNoFigures) {
  auto student = rows_->Student("Candra");
  auto bank = rows_->Bank();
  auto mc = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B", ""}});
  auto schedule = rows_->Schedule();
  auto session = rows_->Session(schedule, student, {mc.id});
  SetAnswer(session, mc.id, Entry(mc.options[0]));
  db_->Exec("UPDATE exam_sessions SET total_score = 100 WHERE id = " + Id(session));

  const std::vector<const char*> figures = {"total_score", "passed", "mid", "correct_answers", "wrong_answers"};
  for (const char* status : {"ongoing", "blocked", "not_started", "finished"}) {
    db_->Exec("UPDATE exam_sessions SET status = '" + std::string(status) + "' WHERE id = " + Id(session));
    auto r = Student(student).Get(Path(session, "result"));
    ASSERT_EQ(r.status, 200) << status << r.body;
    const json d = r.Json()["data"];
    EXPECT_EQ(d["show_result"], true) << status;
    EXPECT_EQ(d["total_questions"], 1) << status;
    const bool finished = std::string(status) == "finished";
    for (const char* key : figures) EXPECT_EQ(d.contains(key), finished) << status << " " << key;
    if (finished) EXPECT_EQ(d["correct_answers"], 1);
  }
}

// The option order of a session is the same on every load but is not the one
// a student gets by replaying the shuffle from the ids he sees.
TEST_F(ExamIntegrity, OptionOrdersAreStableButNotComputableFromTheIds) {
  auto student = rows_->Student("Dimas");
  auto bank = rows_->Bank();
  std::vector<examtest::Opt> eight, keys;
  for (const char* t : {"A", "B", "C", "D", "E", "F", "G", "H"}) eight.push_back({t});
  for (const char* t : {"satu", "dua", "tiga", "empat", "lima", "enam", "tujuh", "delapan"})
    keys.push_back({t, "", true});
  auto mc = rows_->Add(bank, "multiple_choice", 1, eight);
  auto sorting = rows_->Add(bank, "sorting", 1, keys);
  auto schedule = rows_->Schedule();
  ASSERT_EQ(One("SELECT random_options FROM schedules WHERE id = " + Id(schedule)), "t");
  auto session = rows_->Session(schedule, student, {mc.id, sorting.id});

  // The texts of each question's options in the order the runner sends them.
  auto load = [&] {
    auto r = Student(student).Get(Path(session, "init"));
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::uint64_t, std::vector<std::string>> order;
    const json body = r.Json();
    for (const auto& q : body["data"]["questions"])
      for (const auto& o : q["options"]) order[q["id"].get<std::uint64_t>()].push_back(o["text"]);
    return order;
  };
  // The order replayed from the seed session id x 100000 + question id.
  auto replayed = [&](std::uint64_t question, std::vector<std::string> texts) {
    random_order::Shuffle(texts, session * 100000 + question);
    return texts;
  };
  const auto first = load();
  EXPECT_EQ(first, load()) << "a reload shows the same orders";
  std::vector<std::string> stored_mc, stored_sorting;
  for (const auto& o : eight) stored_mc.push_back(o.text);
  for (const auto& o : keys) stored_sorting.push_back(o.text);
  ASSERT_EQ(first.at(mc.id).size(), 8u);
  ASSERT_EQ(first.at(sorting.id).size(), 8u);
  EXPECT_NE(first.at(mc.id), replayed(mc.id, stored_mc));
  EXPECT_NE(first.at(sorting.id), replayed(sorting.id, stored_sorting));
}

// Blocking a student takes his token's rights at once; unblocking restores them.
TEST_F(ExamIntegrity, ABlockedStudentsTokenIsRefused) {
  auto group = rows_->Class("XII C");
  auto student = rows_->Student("Eka", group);
  auto bank = rows_->Bank();
  auto mc = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B", ""}});
  auto session = rows_->Session(rows_->Schedule(), student, {mc.id});
  auto http = Student(student);
  ASSERT_EQ(http.Post(Path(session, "sync"), Sync({Item(mc.id, mc.options[1])})).status, 200);

  const std::string path = "/api/admin/master/students/" + Id(student);
  ASSERT_EQ(Admin().Put(path, {{"status", "blocked"}}).status, 200);
  for (const auto& r : {http.Post(Path(session, "sync"), Sync({Item(mc.id, mc.options[0])})),
                        http.Get(Path(session, "init")), http.Get(Path(session, "result")),
                        http.Post(Path(session, "finish"), Sync({})), http.Get("/api/student/dashboard/schedules")}) {
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(r.Json()["message"], "Akun tidak aktif atau tidak ditemukan. Silakan login kembali.");
  }
  EXPECT_EQ(rows_->Status(session), "ongoing") << "the refused finish changed nothing";

  ASSERT_EQ(Admin().Put(path, {{"status", "active"}}).status, 200);
  ASSERT_EQ(http.Post(Path(session, "sync"), Sync({Item(mc.id, mc.options[0], nullptr, false, 1)})).status, 200);
  ASSERT_EQ(http.Post(Path(session, "finish"), Sync({})).status, 200);
  EXPECT_TRUE(examtest::WaitFor([&] {
    return One("SELECT total_score FROM exam_sessions WHERE id = " + Id(session)) == "100.00";
  })) << "the answer synced after unblocking counts";
}

}  // namespace
