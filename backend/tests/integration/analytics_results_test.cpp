// Results list, session review and session rescoring through the running
// server.

#include "internal/service/analytics/result_service.h"
#include "tests/integration/analytics_fixture.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::json;
using examtest::Question;

// Uses the shared analytics fixture unchanged.
class AnalyticsResults : public AnalyticsTest {};

TEST_F(AnalyticsResults, ListRanksByTotalThenFinishThenSession) {
  auto cls = rows_->Class("XI IPS 2");
  auto bank = rows_->Bank();
  auto q = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto sch = Schedule({bank});
  // late, top and early finish with 80, 90 and 80, at now, now and an hour ago, so early outranks
  // late on its earlier finish.
  auto late = Finished(sch, rows_->Student("Budi", cls), {q.id}, 80, "now()");
  auto top = Finished(sch, rows_->Student("Citra", cls), {q.id}, 90, "now()");
  auto early = Finished(sch, rows_->Student("Dedi", cls), {q.id}, 80, "now() - interval '1 hour'");
  auto running = rows_->Session(sch, rows_->Student("Eka"), {q.id}, 5, "ongoing");
  // Gives the running session a stored total that would tie with the 80s, to show it still goes
  // last and shows no total.
  db_->Exec("UPDATE exam_sessions SET total_score = 80 WHERE id = " + std::to_string(running));
  auto same = Finished(sch, rows_->Student("Fajar", cls), {q.id}, 80, "now()");
  // Copies late's finished_at exactly, so late and same tie on total and finish and only the lower
  // session id puts late first.
  db_->Exec("UPDATE exam_sessions SET finished_at = (SELECT finished_at FROM exam_sessions WHERE id = " +
            std::to_string(late) + ") WHERE id = " + std::to_string(same));

  auto c = Admin();
  auto r = c.Get("/api/admin/analytics/results/" + std::to_string(sch));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Results fetched");
  // The list says how it ranks, in the words of its workbook.
  EXPECT_EQ(r.Json()["rank_rule"], analytics::kResultRankRule);
  const json list = r.Json()["data"];
  std::vector<std::uint64_t> order;
  for (const auto& row : list) order.push_back(row["session_id"]);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{top, early, late, same, running}));
  // Comparing dumps checks the exact field set and its order. student_code is taken from the
  // response because the test does not set it.
  EXPECT_EQ(list[0].dump(), json({{"session_id", top},
                                  {"student_name", "Citra"},
                                  {"student_code", list[0]["student_code"]},
                                  {"group_name", "XI IPS 2"},
                                  {"room", "XI IPS 2"},
                                  {"total_score", 90},
                                  {"status", "finished"},
                                  {"rank", 1}})
                                .dump());
  // A student without a class; a running session shows no total.
  EXPECT_EQ(list[4]["group_name"], "-");
  EXPECT_EQ(list[4]["room"], "-");
  EXPECT_EQ(list[4]["status"], "ongoing");
  EXPECT_TRUE(list[4]["total_score"].is_null());
  // Ranks follow the order, never shared; a running session has none.
  std::vector<json> ranks;
  for (const auto& row : list) ranks.push_back(row["rank"]);
  // Ranks 1 to 4 follow the sorted order, even for late and same, which tie on both total and
  // finish.
  EXPECT_EQ(ranks, (std::vector<json>{1, 2, 3, 4, nullptr}));

  // A schedule that does not exist lists nothing; bad ids are refused.
  r = c.Get("/api/admin/analytics/results/987654");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["data"], json::array());
  r = c.Get("/api/admin/analytics/results/abc");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", "ID Jadwal tidak valid"}}));
}

// A reopened session runs again with its old total still stored: its row and
// its answer sheet show no score beside its current answers while it runs,
// rank it as 0, and show the score again once it is finished and scored.
TEST_F(AnalyticsResults, AReopenedSessionShowsNoOldScoreWhileItRuns) {
  auto bank = rows_->Bank();
  auto q1 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto q2 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto sch = Schedule({bank});
  // zero finished two hours ago with 0, and reopened an hour ago with 50.
  auto zero = Finished(sch, rows_->Student("Hadi"), {q1.id, q2.id}, 0, "now() - interval '2 hours'");
  auto reopened = Finished(sch, rows_->Student("Indah"), {q1.id, q2.id}, 50, "now() - interval '1 hour'");
  SetAnswer(reopened, q1.id, Entry(q1.options[0]));
  SetAnswer(reopened, q2.id, Entry(q2.options[0]));  // right now; wrong when it was scored
  auto c = Admin();
  const std::string list = "/api/admin/analytics/results/" + std::to_string(sch);
  const std::string sheet = "/api/admin/analytics/results/session/" + std::to_string(reopened);

  // Both "ongoing" and "blocked" count as running. The finish is cleared while the stored 50 stays
  // in the column.
  for (const char* status : {"ongoing", "blocked"}) {
    db_->Exec(std::string("UPDATE exam_sessions SET status = '") + status +
              "', finished_at = NULL WHERE id = " + std::to_string(reopened));
    auto r = c.Get(list);
    ASSERT_EQ(r.status, 200) << r.body;
    const json rows = r.Json()["data"];
    ASSERT_EQ(rows.size(), 2u) << status;
    EXPECT_EQ(rows[0]["session_id"], zero) << status;  // ranked as 0, after the finished 0
    EXPECT_EQ(rows[1]["session_id"], reopened) << status;
    // The total is hidden, not zeroed: null while the session runs, although the column still
    // holds 50.
    EXPECT_TRUE(rows[1]["total_score"].is_null()) << status << ": " << rows[1].dump();
    EXPECT_EQ(rows[1]["status"], status);
    EXPECT_EQ(rows[0]["total_score"], 0);

    r = c.Get(sheet);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.Json()["data"]["total_score"].is_null()) << status;
    // The counts are judged from the current answers, two right, while the score is held back.
    EXPECT_EQ(r.Json()["data"]["counts"]["correct"], 2) << status;
  }

  // Finished and scored again: the current score shows.
  db_->Exec("UPDATE exam_sessions SET status = 'finished', finished_at = now(), total_score = 100 WHERE id = " +
            std::to_string(reopened));
  const json rows = c.Get(list).Json()["data"];
  EXPECT_EQ(rows[0]["session_id"], reopened);
  EXPECT_EQ(rows[0]["total_score"], 100);
  EXPECT_EQ(c.Get(sheet).Json()["data"]["total_score"], 100);
}

TEST_F(AnalyticsResults, ReviewJudgesEveryAnswerByItsOwnRules) {
  auto st = rows_->Student("Gita");
  auto bank = rows_->Bank();
  Question essay = rows_->Add(bank, "essay", 10, {});
  // The third row holds its pair inside its own text in "left :: right" form; the fourth is a
  // distractor paired with Medan.
  Question match = rows_->Add(bank, "matching", 4,
                              {{"Ibu kota Jawa Barat", "Bandung"},
                               {"Ibu kota Jawa Timur", "Surabaya"},
                               {"Ibu kota Bali :: Denpasar", ""},
                               {"[PENGECOH]", "Medan"}});
  // shortq accepts either key piece; blankkey's key has an empty piece beside "x".
  Question shortq = rows_->Add(bank, "short_answer", 2, {}, R"(["jakarta", "batavia"])");
  Question blankkey = rows_->Add(bank, "short_answer", 2, {}, R"(["", "x"])");
  Question stmt = rows_->Add(bank, "true_false", 2, {{"Air mendidih 100 C", "", true}, {"Es panas", "", false}});
  Question complex = rows_->Add(bank, "complex_multiple_choice", 2, {{"A", "", true}, {"B", "", true}, {"C"}});
  Question mc = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  Question outside = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto sch = Schedule({bank});
  // The sequence lists the questions in its own order; `outside` has an entry only.
  std::vector<std::uint64_t> seq = {mc.id, essay.id, match.id, shortq.id, blankkey.id, stmt.id, complex.id};
  auto s = Finished(sch, st, seq, 55.5);
  // The essay stores 12 points on a weight of 10, and the review shows the score capped at 10.
  SetAnswer(s, essay.id, Entry(nullptr, "Jawaban panjang", 12));
  // The first pair carries tags, a non-breaking-space entity and lower case, and it still counts
  // as Bandung.
  json pairs = {{std::to_string(match.options[0]), "<b>bandung</b>&nbsp;"},
                {std::to_string(match.options[1]), "Surabaya"},
                {std::to_string(match.options[2]), "Denpasar"}};
  SetAnswer(s, match.id, Entry(nullptr, pairs.dump(), 4));  // full marks stored by the engine
  SetAnswer(s, shortq.id, Entry(nullptr, "  JAKARTA ", 0));
  SetAnswer(s, blankkey.id, Entry(nullptr, "", 0));
  // "B" is right for the first statement. "setuju" is not the second statement's verdict, so one
  // of two statements is right and the item is not correct.
  json verdicts = {{std::to_string(stmt.options[0]), "B"}, {std::to_string(stmt.options[1]), "setuju"}};
  SetAnswer(s, stmt.id, Entry(nullptr, verdicts.dump(), 1));
  // Only one of the two keys is picked: the stored partial 1 is shown, but the item is judged
  // wrong.
  SetAnswer(s, complex.id, Entry(nullptr, "[" + std::to_string(complex.options[0]) + "]", 1));
  SetAnswer(s, mc.id, Entry(mc.options[1]));
  SetAnswer(s, outside.id, Entry(outside.options[0]));

  auto r = Admin().Get("/api/admin/analytics/results/session/" + std::to_string(s));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Session review data fetched");
  const auto d = r.Json()["data"];
  EXPECT_EQ(d["session_id"], s);
  EXPECT_EQ(d["student_name"], "Gita");
  EXPECT_EQ(d["total_score"], 55.5);
  EXPECT_EQ(d["duration"], 90);
  // A 19-character start time with a blank at position 10 fits the "YYYY-MM-DD HH:MM:SS" layout.
  EXPECT_EQ(d["start_time"].get<std::string>().size(), 19u);
  EXPECT_EQ(d["start_time"].get<std::string>()[10], ' ');

  // The expected score and verdict of each item, in the order of the session's sequence.
  struct Want {
    std::uint64_t id;
    double score;
    bool correct;
  };
  const std::vector<Want> want = {
      {mc.id, 0, false},       {essay.id, 10, true},  // 12 of 10 shows 10
      {match.id, 4, true},      // 3 of 4 rows (the distractor counts here), then the stored 4 wins
      {shortq.id, 2, true},     // through the normaliser
      {blankkey.id, 0, false},  // an empty key piece never matches a blank answer
      {stmt.id, 1, false},      // one of two statements, "B" for "benar"
      {complex.id, 1, false},   // strict here; the stored partial score shows
  };
  ASSERT_EQ(d["items"].size(), want.size()) << d.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& item = d["items"][i];
    EXPECT_EQ(item["question_id"], want[i].id) << i;
    EXPECT_DOUBLE_EQ(item["score"].get<double>(), want[i].score) << item.dump();
    EXPECT_EQ(item["is_correct"], want[i].correct) << item.dump();
  }
  // Matching rows in "left :: right" form are shown split.
  EXPECT_EQ(d["items"][2]["options"][2]["option_text"], "Ibu kota Bali");
  EXPECT_EQ(d["items"][2]["options"][2]["pair_text"], "Denpasar");
  EXPECT_EQ(d["items"][1]["essay_answer"], "Jawaban panjang");
  EXPECT_TRUE(d["items"][1]["selected_option_id"].is_null());

  // "[]" as the sequence: every answered question in ascending id.
  db_->Exec("UPDATE exam_sessions SET question_sequence = '[]' WHERE id = " + std::to_string(s));
  r = Admin().Get("/api/admin/analytics/results/session/" + std::to_string(s));
  ASSERT_EQ(r.status, 200);
  std::vector<std::uint64_t> ids;
  const json listed = r.Json()["data"]["items"];
  for (const auto& item : listed) ids.push_back(item["question_id"]);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{essay.id, match.id, shortq.id, blankkey.id, stmt.id, complex.id, mc.id,
                                             outside.id}));

  // A missing session is a server error on the review route, unlike a missing schedule on the
  // list.
  r = Admin().Get("/api/admin/analytics/results/session/987654");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["status"], "error");
}

TEST_F(AnalyticsResults, RescoringWritesTheClassicalTotal) {
  auto bank = rows_->Bank();
  auto q1 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto q2 = rows_->Add(bank, "multiple_choice", 2, {{"A", "", true}, {"B"}});
  auto sch = Schedule({bank});
  // q1 weighs 1 and q2 weighs 2, and only q2 is answered right, so the classical total is 2 of 3,
  // or 66.67 out of 100.
  auto s = Finished(sch, rows_->Student("Hadi"), {q1.id, q2.id}, 0);
  SetAnswer(s, q2.id, Entry(q2.options[0]));
  auto c = Admin();
  auto r = c.Request("POST", "/api/admin/analytics/results/" + std::to_string(s) + "/update", "", {});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Score recalculated");
  EXPECT_EQ(r.Json()["data"], (json{{"new_total", 66.67}}));
  EXPECT_EQ(One("SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(s)), "66.67");

  // A stored total of 40 with an empty answer map rescores to 0, so the old total plays no part.
  auto empty = Finished(sch, rows_->Student("Indah"), {}, 40);
  db_->Exec("UPDATE exam_sessions SET answers = '{}' WHERE id = " + std::to_string(empty));
  r = c.Request("POST", "/api/admin/analytics/results/" + std::to_string(empty) + "/update", "", {});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["new_total"], 0);

  r = c.Request("POST", "/api/admin/analytics/results/987654/update", "", {});
  EXPECT_EQ(r.status, 500);
  // A non-numeric session id gets the fail body, not the 500 error of a missing session.
  r = c.Request("POST", "/api/admin/analytics/results/x/update", "", {});
  EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", "ID Sesi Ujian tidak valid"}}));
}

TEST_F(AnalyticsResults, ATeacherIsRefusedOtherSchedulesAndEachRouteNeedsItsKey) {
  auto owner = User("guru");
  auto stranger = User("guru");
  auto bank = rows_->Bank();
  // The teacher's reach over the schedule comes from owning the bank it draws on.
  db_->Exec("UPDATE question_banks SET owner_id = " + std::to_string(owner) + " WHERE id = " + std::to_string(bank));
  auto q = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto sch = Schedule({bank});
  auto s = Finished(sch, rows_->Student("Joko"), {q.id}, 100);
  SetAnswer(s, q.id, Entry(q.options[0]));

  const std::string list = "/api/admin/analytics/results/" + std::to_string(sch);
  const std::string review = "/api/admin/analytics/results/session/" + std::to_string(s);
  const std::string update = "/api/admin/analytics/results/" + std::to_string(s) + "/update";
  const std::string missing_review = "/api/admin/analytics/results/session/987654";
  const std::string missing_update = "/api/admin/analytics/results/987654/update";
  const std::string items = "/api/admin/analytics/item-analysis/" + std::to_string(sch);
  const std::string missing_items = "/api/admin/analytics/item-analysis/987654";

  // The owner reaches all four routes: list, review, rescoring and item analysis.
  auto mine = Staff("guru", owner);
  EXPECT_EQ(mine.Get(list).Json()["data"].size(), 1u);
  EXPECT_EQ(mine.Get(review).status, 200);
  EXPECT_EQ(mine.Request("POST", update, "", {}).status, 200);
  EXPECT_EQ(mine.Get(items).status, 200);

  // Another teacher is refused as on the grading routes: 403, not the
  // database's "record not found" of a missing record.
  auto other = Staff("guru", stranger);
  // The missing review and item-analysis ids also answer 403 for a stranger, whereas the
  // administrator below gets 500 for them.
  for (const auto& r : {other.Get(list), other.Get(review), other.Request("POST", update, "", {}), other.Get(items),
                        other.Get(missing_review), other.Get(missing_items)}) {
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  }
  for (const auto& r :
       {Admin().Get(missing_review), Admin().Request("POST", missing_update, "", {}), Admin().Get(missing_items)}) {
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.Json(), (json{{"status", "error"}, {"message", "record not found"}}));
  }
  // The owner's rescore kept 100 because the one answer is right, and the stranger's refused
  // update changed nothing.
  EXPECT_EQ(One("SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(s)), "100.00");
  // Operators reach every schedule.
  EXPECT_EQ(Staff("operator", User("operator")).Get(list).Json()["data"].size(), 1u);

  // Turning both keys off refuses all four routes the owner reached above.
  Privileges("guru", R"({"analytics.view_results": false, "analytics.item_analysis": false})");
  for (const auto& r : std::vector<testsupport::HttpResponse>{mine.Get(list), mine.Get(review),
                                                              mine.Request("POST", update, "", {}), mine.Get(items)}) {
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  }
  ResetPrivileges();
}

}  // namespace
