// The first load of the exam runner through the running server: the draw
// from standard and mixed banks, the type order, passage clusters, the
// payload and what it must never carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;
using testsupport::ExamFixture;
using testsupport::OptionSpec;
using testsupport::ScheduleSpec;

// Each test builds its own banks, schedules, students and sessions, so no draw depends on another
// test. Only the fixture and the class group are shared across the whole suite.
class ExamDrawTest : public testsupport::LiveServerTest {
 protected:
  // The base set-up must run first because the fixture is built on its db_ and server_. The group
  // is created once, and every student and schedule in the suite uses it.
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    fx_ = new ExamFixture(*db_, server_);
    cls_ = fx_->Group("XI-2");
  }
  // Teardown runs in reverse order: the fixture is deleted while the base still holds the database
  // and server it was built on.
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
    LiveServerTest::TearDownTestSuite();
  }

  static std::uint64_t NewStudent() {
    // This function-local static persists across tests, so every student in the suite gets a
    // distinct number, "DR1", "DR2" and so on. That keeps the NIS values from colliding.
    static int n = 0;
    return fx_->Student("DR" + std::to_string(++n), cls_);
  }
  // The spec is taken by value, so a caller can reuse one spec for several schedules. Banks and
  // groups are overwritten here, and every schedule gets cls_, the group every NewStudent is
  // placed in.
  static std::uint64_t NewSchedule(std::vector<std::uint64_t> banks, ScheduleSpec spec = {}) {
    spec.banks = std::move(banks);
    spec.groups = {cls_};
    return fx_->Schedule(spec);
  }
  // A started session of a new student; returns (student, session).
  static std::pair<std::uint64_t, std::uint64_t> NewSession(std::uint64_t schedule) {
    // The session is created ongoing, with started_at now and device 'D'. InitRaw sends 'D' in its
    // X-Device-Id header to match.
    auto st = NewStudent();
    return {st, fx_->Session(schedule, st, "ongoing", "started_at, device_id", "now(), 'D'")};
  }
  // The session id is a string so that tests can also send ids that are not numbers, such as
  // "abc".
  static testsupport::HttpResponse InitRaw(std::uint64_t student, const std::string& session) {
    return Client(testsupport::StudentToken(student))
        .Get("/api/student/exam/" + session + "/init", {{"X-Device-Id", "D"}});
  }
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros need a void function. On a
  // failed load, whatever "data" holds is still returned.
  static json Init(std::uint64_t student, std::uint64_t session) {
    auto res = InitRaw(student, std::to_string(session));
    EXPECT_EQ(res.status, 200) << res.body;
    auto j = res.Json();
    EXPECT_EQ(j["message"], "Exam initialized");
    return j["data"];
  }
  static std::vector<std::uint64_t> Ids(const json& data) {
    std::vector<std::uint64_t> out;
    // An empty draw returns questions as null, which becomes an empty vector here.
    if (data["questions"].is_null()) return out;
    for (const auto& q : data["questions"]) out.push_back(q["id"]);
    return out;
  }
  // The drawn sequence of a fresh session of the schedule.
  static std::vector<std::uint64_t> Draw(std::uint64_t schedule) {
    auto [st, sess] = NewSession(schedule);
    return Ids(Init(st, sess));
  }
  // Each id is looked up in the questions table to find its owning bank. A question drawn through
  // a mixed bank therefore counts under the parent bank it lives in.
  static std::map<std::uint64_t, int> PerBank(const std::vector<std::uint64_t>& ids) {
    std::map<std::uint64_t, int> out;
    for (auto id : ids) {
      out[std::stoull(testsupport::One(*db_, "SELECT bank_id FROM questions WHERE id = " + std::to_string(id)))]++;
    }
    return out;
  }
  static std::string One(const std::string& sql) { return testsupport::One(*db_, sql); }

  static ExamFixture* fx_;
  static std::uint64_t cls_;
};
ExamFixture* ExamDrawTest::fx_ = nullptr;
std::uint64_t ExamDrawTest::cls_ = 0;

TEST_F(ExamDrawTest, CountsPerBankAndType) {
  // Standard banks.
  auto eight = fx_->Bank(R"({"multiple_choice":{"count":5,"label":"PG"},"essay":{"count":2}})");
  // This bank asks for 5 multiple choice and 2 essays but holds only 8 multiple choice questions.
  // The draw is expected to hold 5 questions and no essays.
  fx_->Questions(eight, "multiple_choice", 8);
  auto three = fx_->Bank(R"({"multiple_choice":{"count":5}})");
  fx_->Questions(three, "multiple_choice", 3);
  auto plain1 = fx_->Bank("{}");
  fx_->Questions(plain1, "essay", 2);
  auto plain2 = fx_->Bank("{}");
  fx_->Questions(plain2, "true_false", 3);
  // A parent bank and mixed banks over it.
  auto parent = fx_->Bank("{}");
  fx_->Questions(parent, "multiple_choice", 4);
  fx_->Questions(parent, "essay", 2);
  // Builds a mixed bank over parent with a random composition. For parent 7 and total 3, the
  // config is
  // {"parent_bank_ids":[7],"bank_compositions":{"7":{"mode":"random","total_random":3}}}.
  auto mix_random = [&](int total) {
    return fx_->Bank(R"({"parent_bank_ids":[)" + std::to_string(parent) + R"(],"bank_compositions":{")" +
                         std::to_string(parent) + R"(":{"mode":"random","total_random":)" + std::to_string(total) +
                         "}}}",
                     "mix");
  };
  // Asks the parent for 2 multiple choice, 1 essay and 3 matching, but the parent has no matching
  // questions, so the expected total is 3. The key 999999 is not among the parent_bank_ids and is
  // expected to add nothing.
  auto mix_types = fx_->Bank(
      R"({"parent_bank_ids":[)" + std::to_string(parent) + R"(],"bank_compositions":{")" + std::to_string(parent) +
          R"(":{"mode":"per_type","type_compositions":{"multiple_choice":2,"essay":1,"matching":3}},"999999":{"mode":"random","total_random":5}}})",
      "mix");

  // One draw scenario: the banks the schedule uses and the expected number of questions per owning
  // bank.
  struct Case {
    const char* name;
    std::vector<std::uint64_t> banks;
    std::map<std::uint64_t, int> want;  // questions per bank
  };
  // Worked caps: random 10 over a parent with 4 + 2 questions yields all 6. Count 5 over 3
  // questions yields 3.
  const std::vector<Case> cases = {
      {"count 5 of 8, a type the bank lacks adds none", {eight}, {{eight, 5}}},
      {"count 5 of 3 gives all 3", {three}, {{three, 3}}},
      {"a configured bank and an empty config: only the first", {three, plain1}, {{three, 3}}},
      {"both without config: every question", {plain1, plain2}, {{plain1, 2}, {plain2, 3}}},
      {"mixed random 10 over 4+2", {mix_random(10)}, {{parent, 6}}},
      {"mixed random 3", {mix_random(3)}, {{parent, 3}}},
      {"mixed random 0 adds nothing", {three, mix_random(0)}, {{three, 3}}},
      {"mixed per type; an unknown parent key adds nothing", {mix_types}, {{parent, 3}}},
  };
  // Each case gets a new schedule and a fresh session, so no earlier draw can be reused.
  for (const auto& c : cases) {
    ScheduleSpec spec;
    spec.random_questions = true;
    auto ids = Draw(NewSchedule(c.banks, spec));
    EXPECT_EQ(PerBank(ids), c.want) << c.name;
    EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), ids.size()) << c.name << ": no repeats";
  }

  // Per type: 2 multiple choice and 1 essay of the parent.
  auto ids = Draw(NewSchedule({mix_types}));
  // This second schedule leaves random_questions at its default. The types are counted to confirm
  // the per-type split, not only the total.
  int mc = 0, essay = 0;
  for (auto id : ids) {
    auto t = One("SELECT type FROM questions WHERE id = " + std::to_string(id));
    mc += t == "multiple_choice";
    essay += t == "essay";
  }
  EXPECT_EQ(mc, 2);
  EXPECT_EQ(essay, 1);
}

// The parent's own config draws all 3 questions, and the mixed bank draws 3 randomly from the same
// parent. Exactly 3 distinct ids means each question reachable through both banks appears once.
TEST_F(ExamDrawTest, AQuestionReachableThroughTwoBanksIsDrawnOnce) {
  auto parent = fx_->Bank(R"({"multiple_choice":{"count":3}})");
  fx_->Questions(parent, "multiple_choice", 3);
  auto mixed = fx_->Bank(R"({"parent_bank_ids":[)" + std::to_string(parent) + R"(],"bank_compositions":{")" +
                             std::to_string(parent) + R"(":{"mode":"random","total_random":3}}})",
                         "mix");
  ScheduleSpec spec;
  spec.random_questions = true;
  auto ids = Draw(NewSchedule({parent, mixed}, spec));
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), 3u);
}

// Without random_questions, the listed types come first in the listed order, then the remaining
// types. Within a type, questions keep their creation order.
TEST_F(ExamDrawTest, TypeOrderThenTheOtherTypes) {
  auto bank = fx_->Bank("{}");
  auto tf = fx_->Questions(bank, "true_false", 1);
  auto mc = fx_->Questions(bank, "multiple_choice", 2);
  auto es = fx_->Questions(bank, "essay", 2);
  ScheduleSpec spec;
  spec.type_order = R"(["essay","multiple_choice"])";
  auto ids = Draw(NewSchedule({bank}, spec));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{es[0], es[1], mc[0], mc[1], tf[0]}));

  spec.type_order = "[]";  // the default order
  ids = Draw(NewSchedule({bank}, spec));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{mc[0], mc[1], tf[0], es[0], es[1]}));
}

// The bank holds three units: a single question, a block of three on one passage, and another
// single. With 3! = 6 possible orders of the units, eight sessions all showing one order is
// unlikely if the shuffle is uniform.
TEST_F(ExamDrawTest, PassageQuestionsStayTogetherInDrawOrder) {
  auto bank = fx_->Bank("{}");
  auto passage = fx_->Passage(bank, "Teks Bacaan", "<p>Pada suatu hari...</p>");
  auto single1 = fx_->Questions(bank, "multiple_choice", 1);
  auto on_passage = fx_->Questions(bank, "multiple_choice", 3, passage);
  auto single2 = fx_->Questions(bank, "multiple_choice", 1);
  ScheduleSpec spec;
  spec.random_questions = true;
  auto sch = NewSchedule({bank}, spec);
  std::set<std::vector<std::uint64_t>> orders;
  for (int i = 0; i < 8; ++i) {
    auto [st, sess] = NewSession(sch);
    auto data = Init(st, sess);
    auto ids = Ids(data);
    ASSERT_EQ(ids.size(), 5u);
    auto at = std::find(ids.begin(), ids.end(), on_passage[0]);
    // Checks that three ids follow the first passage question before that slice is read.
    ASSERT_LE(at + 3, ids.end());
    // The block must be contiguous and keep its creation order even though the units around it
    // move.
    EXPECT_EQ(std::vector<std::uint64_t>(at, at + 3), on_passage) << "contiguous, in draw order";
    for (const auto& q : data["questions"]) {
      if (std::count(on_passage.begin(), on_passage.end(), q["id"].get<std::uint64_t>())) {
        EXPECT_EQ(q["passage"],
                  json({{"id", passage}, {"title", "Teks Bacaan"}, {"content", "<p>Pada suatu hari...</p>"}}));
      } else {
        // Questions not on a passage carry no passage key at all, not even a null one.
        EXPECT_FALSE(q.contains("passage"));
      }
    }
    orders.insert(ids);
  }
  EXPECT_GT(orders.size(), 1u) << "the three units move";
  (void)single1;
  (void)single2;
}

// Six four-option questions and one two-option question, with both question and option shuffling
// on.
TEST_F(ExamDrawTest, LoadsAgainShowTheSameOrderAndOptions) {
  auto bank = fx_->Bank("{}");
  for (int i = 0; i < 6; ++i) {
    fx_->Question(bank, "multiple_choice", "Soal " + std::to_string(i), {{"A"}, {"B"}, {"C"}, {"D", "", true}});
  }
  fx_->Question(bank, "true_false", "Dua pilihan", {{"Benar", "", true}, {"Salah"}});
  ScheduleSpec spec;
  spec.random_questions = true;
  spec.random_options = true;
  auto [st, sess] = NewSession(NewSchedule({bank}, spec));
  auto first = Init(st, sess);
  auto second = Init(st, sess);
  EXPECT_EQ(first["questions"], second["questions"]);
  // The stored sequence is compared with the ids in payload order. The lambda renders them as
  // "[12, 13, 14]", with ", " separators, to match the database's text form.
  EXPECT_EQ(One("SELECT question_sequence::text FROM exam_sessions WHERE id = " + std::to_string(sess)), [&] {
    std::string s = "[";
    for (auto id : Ids(first)) s += (s.size() > 1 ? ", " : "") + std::to_string(id);
    return s + "]";
  }());
  for (const auto& q : first["questions"]) {
    // Even with random_options on, a two-option true_false question keeps Benar first.
    if (q["type"] == "true_false") {
      EXPECT_EQ(q["options"][0]["text"], "Benar") << "two options keep their order";
    }
    EXPECT_EQ(q["selected_option_id"], nullptr);
    EXPECT_EQ(q["essay_answer"], nullptr);
    EXPECT_EQ(q["is_doubtful"], false);
  }
  // One blank entry per drawn question.
  auto answers = json::parse(One("SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(sess)));
  // Seven questions were drawn, so seven blank answer entries are expected. The first entry shows
  // the shape every entry is expected to have.
  EXPECT_EQ(answers.size(), 7u);
  EXPECT_EQ(
      answers.begin().value(),
      json(
          {{"selected_option_id", nullptr}, {"essay_answer", nullptr}, {"is_doubtful", false}, {"score_obtained", 0}}));
}

// Six threads load the same never-drawn session at once. All must see one sequence, and a later
// load must repeat it.
TEST_F(ExamDrawTest, ParallelFirstLoadsDrawOnce) {
  auto bank = fx_->Bank("{}");
  fx_->Questions(bank, "multiple_choice", 12);
  ScheduleSpec spec;
  spec.random_questions = true;
  auto [st, sess] = NewSession(NewSchedule({bank}, spec));
  // The vector is pre-sized so that each thread writes only its own slot and none resizes it.
  std::vector<std::vector<std::uint64_t>> seen(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // i is captured by value so that each thread keeps its own index.
    threads.emplace_back([&, i] { seen[i] = Ids(Init(st, sess)); });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i < 6; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_EQ(seen[0], Ids(Init(st, sess)));
}

TEST_F(ExamDrawTest, PayloadSessionScheduleAndParticipant) {
  auto bank = fx_->Bank("{}");
  fx_->Questions(bank, "essay", 1);
  ScheduleSpec spec;
  spec.title = "PAS Matematika";
  spec.duration_minutes = 90;
  spec.strict_end_time = true;
  spec.end = "now() + interval '30 minutes'";
  spec.require_logout_code = true;
  auto sch = NewSchedule({bank}, spec);
  // The student's name is passed explicitly so that the participant block can be checked against
  // it.
  auto st = fx_->Student("NIS-77", cls_, "", "Budi Santoso");
  fx_->Exec(
      "UPDATE students SET room_name = 'R-01', session_name = 'Sesi 2', photo_path = 'uploads/p.jpg' WHERE id = " +
      std::to_string(st));
  // The session started 80 minutes ago with 10 extra minutes. The duration allows 90 + 10 = 100
  // minutes, so 20 remain. The strict end is 30 + 10 = 40 minutes away, which is later, so the
  // duration limit decides.
  auto sess = fx_->Session(sch, st, "ongoing", "started_at, extra_time, device_id, ip_address",
                           "now() - interval '80 minutes', 10, 'D', '10.1.1.1'");
  // The global setting is off, so it is expected to override the schedule's require_logout_code
  // true.
  fx_->Setting("cbt_logout_code_enabled", "0");
  auto data = Init(st, sess);
  EXPECT_EQ(data["session"]["id"], sess);
  EXPECT_EQ(data["session"]["status"], "ongoing");
  EXPECT_EQ(data["session"]["extra_time"], 10);
  EXPECT_EQ(data["session"]["device_id"], "D");
  EXPECT_EQ(data["session"]["ip_address"], "10.1.1.1");
  const auto& s = data["schedule"];
  EXPECT_EQ(s["id"], sch);
  EXPECT_EQ(s["title"], "PAS Matematika");
  // name is expected to mirror title.
  EXPECT_EQ(s["name"], "PAS Matematika");
  EXPECT_EQ(s["require_logout_code"], false) << "the setting is off";
  // 80 of 90+10 minutes used: 20 left; the strict end (30 + 10) is later.
  EXPECT_NEAR(s["remaining_seconds"].get<double>(), 20 * 60, 5);
  EXPECT_EQ(data["participant"], json({{"id", st},
                                       {"name", "Budi Santoso"},
                                       {"nis", "NIS-77"},
                                       {"group", "XI-2"},
                                       {"class_name", "XI-2"},
                                       {"room", "R-01"},
                                       {"session", "Sesi 2"},
                                       {"photo_path", "uploads/p.jpg"}}));
  // With the setting on, the schedule's true comes through.
  fx_->Setting("cbt_logout_code_enabled", "1");
  EXPECT_EQ(Init(st, sess)["schedule"]["require_logout_code"], true);

  // Past the deadline: 0.
  fx_->Exec("UPDATE exam_sessions SET started_at = now() - interval '5 hours' WHERE id = " + std::to_string(sess));
  EXPECT_EQ(Init(st, sess)["schedule"]["remaining_seconds"], 0);
}

// An empty draw stores "[]" and returns null questions. It does not lock the session, because a
// question added later is drawn on the next load.
TEST_F(ExamDrawTest, EmptyBanksGiveNullAndTryAgainLater) {
  auto bank = fx_->Bank("{}");
  auto [st, sess] = NewSession(NewSchedule({bank}));
  auto data = Init(st, sess);
  EXPECT_TRUE(data["questions"].is_null());
  EXPECT_EQ(One("SELECT question_sequence::text FROM exam_sessions WHERE id = " + std::to_string(sess)), "[]");
  auto q = fx_->Question(bank, "essay", "Jelaskan!");
  EXPECT_EQ(Ids(Init(st, sess)), std::vector<std::uint64_t>{q});
  auto q_opts = Init(st, sess)["questions"][0]["options"];
  // A question with no options is expected to have [] rather than null.
  EXPECT_EQ(q_opts, json::array()) << "a question without options has an empty list";
}

// Another student's request is refused with 403 before any draw happens, so the session's sequence
// stays empty.
TEST_F(ExamDrawTest, OwnershipAndMissingSessions) {
  auto bank = fx_->Bank("{}");
  fx_->Questions(bank, "essay", 2);
  auto [st, sess] = NewSession(NewSchedule({bank}));
  auto other = NewStudent();
  auto res = InitRaw(other, std::to_string(sess));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json()["message"], "Access denied");
  EXPECT_EQ(One("SELECT question_sequence::text FROM exam_sessions WHERE id = " + std::to_string(sess)), "[]")
      << "nothing drawn";

  // A numeric id with no session behind it gives 404 with status "fail".
  res = InitRaw(st, "999999");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.Json()["status"], "fail");
  EXPECT_EQ(res.Json()["message"], "Sesi tidak ditemukan");
  // A non-numeric id is rejected with 400 before any lookup.
  res = InitRaw(st, "abc");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "ID Sesi Ujian tidak valid");
}

// The trigger raises on every update of this one session's row, so storing the drawn sequence
// fails. It is dropped right after the request and before any check, so it does not outlive the
// call whatever the checks find.
TEST_F(ExamDrawTest, AFailedWriteOfTheSequenceIsAnError) {
  auto bank = fx_->Bank("{}");
  fx_->Questions(bank, "essay", 2);
  auto [st, sess] = NewSession(NewSchedule({bank}));
  fx_->Exec(
      "CREATE FUNCTION zv_refuse_draw() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'disk penuh'; END $$ "
      "LANGUAGE plpgsql;"
      "CREATE TRIGGER zv_refuse_draw BEFORE UPDATE ON exam_sessions FOR EACH ROW WHEN (NEW.id = " +
      std::to_string(sess) + ") EXECUTE FUNCTION zv_refuse_draw()");
  auto res = InitRaw(st, std::to_string(sess));
  fx_->Exec("DROP TRIGGER zv_refuse_draw ON exam_sessions; DROP FUNCTION zv_refuse_draw()");
  // The failure surfaces as a 500 with status "error" and no data, rather than a payload whose
  // sequence was never stored.
  EXPECT_EQ(res.status, 500) << res.body;
  EXPECT_EQ(res.Json()["status"], "error");
  EXPECT_FALSE(res.Json().contains("data"));
  // Once the database takes writes again, the next load draws.
  EXPECT_EQ(Ids(Init(st, sess)).size(), 2u);
}

// Questions of each type carry correct flags, weights, an explanation and, for short_answer, an
// answer key. None of these may reach the student payload.
TEST_F(ExamDrawTest, PayloadGivesNoAnswerAway) {
  auto bank = fx_->Bank("{}");
  const std::string secret_expl = "PEMBAHASAN-RAHASIA";
  fx_->Question(bank, "multiple_choice", "PG", {{"A", "", true, 1}, {"B"}, {"C"}}, 0, secret_expl);
  fx_->Question(bank, "weighted_choice", "Berbobot", {{"A", "", false, 5}, {"B", "", false, 3}}, 0, secret_expl);
  fx_->Question(bank, "short_answer", "Ibu kota?", {}, 0, secret_expl, R"(["KUNCIJAWABAN"])");
  auto tf = fx_->Question(bank, "true_false", "Pernyataan",
                          {{"Bumi bulat", "Benar", true}, {"Matahari dingin", "Salah"}, {"Air basah", "Benar", true}});
  auto ad =
      fx_->Question(bank, "agree_disagree", "Sikap", {{"Jujur itu baik", "Setuju", true}, {"Curang", "Tidak Setuju"}});
  // The first row puts both sides in one text separated by " :: ". The rows whose left text is
  // "[PENGECOH]" or "-" are expected to supply only right-hand pairs. "Jepang" appears twice but
  // is expected once among the pairs.
  auto match = fx_->Question(bank, "matching", "Jodohkan",
                             {{"Jakarta :: Indonesia"},
                              {"Tokyo", "Jepang", true},
                              {"[PENGECOH]", "Brasil"},
                              {"-", "Jepang"},
                              {"Bangkok", "Thailand"}});
  auto sorting = fx_->Question(bank, "sorting", "Urutkan", {{"Satu", "", true}, {"Dua", "", true}, {"Tiga", "", true}});
  ScheduleSpec spec;
  spec.random_options = false;
  auto [st, sess] = NewSession(NewSchedule({bank}, spec));
  // The student has already put the sorting question in some order.
  auto opt_ids = testsupport::Query(
      *db_, "SELECT id FROM question_options WHERE question_id = " + std::to_string(sorting) + " ORDER BY id");
  // Every option id in the table is collected, so the payload can be shown to use none of them.
  std::set<std::uint64_t> stored_ids;
  for (const auto& r : testsupport::Query(*db_, "SELECT id FROM question_options"))
    stored_ids.insert(r[0].as<std::uint64_t>());

  // The first load draws and creates the answer entries. jsonb_set with the path {id,essay_answer}
  // needs the entry for the sorting question to exist already.
  auto data = Init(st, sess);
  // Stores the order as a JSON text string of stored ids in the order third, first, second: Tiga,
  // Satu, Dua.
  fx_->Exec("UPDATE exam_sessions SET answers = jsonb_set(answers, '{" + std::to_string(sorting) +
            ",essay_answer}', to_jsonb('[" + opt_ids[2][0].c_str() + "," + opt_ids[0][0].c_str() + "," +
            opt_ids[1][0].c_str() + "]'::text)) WHERE id = " + std::to_string(sess));
  data = Init(st, sess);
  // The whole payload is searched as text, so a key is caught at any depth. The pair words of the
  // true_false and agree_disagree options must not appear anywhere.
  const std::string text = data.dump();
  for (const char* key :
       {"\"is_correct\"", "\"score\"", "\"weight\"", "\"explanation\"", "\"answer_key\"", "\"option_image\"",
        "KUNCIJAWABAN", "PEMBAHASAN-RAHASIA", "Benar", "Salah", "Setuju", "Tidak Setuju"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << text;
  }
  for (const auto& q : data["questions"]) {
    const auto id = q["id"].get<std::uint64_t>();
    if (id == tf || id == ad) {
      // Statement-form questions are expected to keep their statements but blank every pair_text.
      EXPECT_EQ(q["statement_form"], true);
      for (const auto& o : q["options"]) EXPECT_EQ(o["pair_text"], "");
    }
    if (id == match) {
      std::vector<std::string> left;
      for (const auto& o : q["options"]) {
        left.push_back(o["text"]);
        EXPECT_EQ(o["pair_text"], "");
      }
      // Only the rows with a real left side remain as rows.
      EXPECT_EQ(left, (std::vector<std::string>{"Jakarta", "Tokyo", "Bangkok"})) << "distractor rows are not rows";
      std::vector<std::string> pairs = q["pairs"];
      std::sort(pairs.begin(), pairs.end());
      EXPECT_EQ(pairs, (std::vector<std::string>{"Brasil", "Indonesia", "Jepang", "Thailand"}));
    }
    if (id == sorting) {
      std::vector<std::uint64_t> sent;
      for (const auto& o : q["options"]) {
        sent.push_back(o["id"]);
        EXPECT_EQ(stored_ids.count(o["id"].get<std::uint64_t>()), 0u) << "no stored option id";
        // The ids must stay below 2^53, the largest range where JavaScript numbers hold every
        // integer exactly.
        EXPECT_LT(o["id"].get<std::uint64_t>(), 1ull << 53) << "exact in a browser";
      }
      // The stored order comes back in the ids the browser sees: Tiga, Satu, Dua.
      auto order = json::parse(q["essay_answer"].get<std::string>());
      ASSERT_EQ(order.size(), 3u);
      std::map<std::uint64_t, std::string> text_of;
      for (const auto& o : q["options"]) text_of[o["id"]] = o["text"];
      EXPECT_EQ(text_of[order[0]], "Tiga");
      EXPECT_EQ(text_of[order[1]], "Satu");
      EXPECT_EQ(text_of[order[2]], "Dua");
      // The same ids on the next load.
      std::vector<std::uint64_t> again;
      const auto reloaded = Init(st, sess);
      for (const auto& q2 : reloaded["questions"]) {
        if (q2["id"] == sorting) {
          for (const auto& o : q2["options"]) again.push_back(o["id"]);
        }
      }
      EXPECT_EQ(again, sent);
    }
  }
}

}  // namespace
