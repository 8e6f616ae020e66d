// Item analysis through the running server.

#include <map>

#include "tests/integration/analytics_fixture.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::json;
using examtest::Question;

// Fixture that reads the item analysis from the admin route and picks items out of it.
class AnalyticsItems : public AnalyticsTest {
 protected:
  // Uses EXPECT rather than ASSERT, so a bad response still returns its data field (possibly null)
  // to the caller.
  static json Analyze(std::uint64_t schedule) {
    auto r = Admin().Get("/api/admin/analytics/item-analysis/" + std::to_string(schedule));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Item analysis generated");
    return r.Json()["data"];
  }
  // Linear search by question_id. It returns a null json when the id is missing, which callers
  // check with is_null.
  static json Item(const json& data, std::uint64_t question) {
    for (const auto& i : data["items"])
      if (i["question_id"] == question) return i;
    return json();
  }
};

TEST_F(AnalyticsItems, FourStudentsNinetyToSixty) {
  auto bank = rows_->Bank();
  Question upper = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}, {"C"}});
  Question lower = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  Question everyone = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  // An essay worth 10; its answers carry text and a score but no option.
  Question essay = rows_->Add(bank, "essay", 10, {});
  // In the bank but drawn by no session. It still appears with p 0.
  Question never = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto sch = Schedule({bank});
  std::vector<std::uint64_t> seq = {upper.id, lower.id, everyone.id, essay.id};
  std::vector<std::uint64_t> s;
  // Totals are stored directly, and groups are formed by total. With four takers, s[1] (90) and
  // s[3] (80) form the upper group; s[0] (70) and s[2] (60) form the lower.
  for (double total : {70.0, 90.0, 60.0, 80.0}) s.push_back(Finished(sch, rows_->Student("P"), seq, total));
  rows_->Session(sch, rows_->Student("Q"), seq, 5, "ongoing");  // not counted
  // s[1] 90, s[3] 80, s[0] 70, s[2] 60.
  SetAnswer(s[1], upper.id, Entry(upper.options[0], nullptr, 1));
  SetAnswer(s[3], upper.id, Entry(upper.options[0], nullptr, 1));
  // Both lower-group takers choose B, so upper gets D = (2 - 0) / 2 = 1.
  SetAnswer(s[0], upper.id, Entry(upper.options[1]));
  SetAnswer(s[2], upper.id, Entry(upper.options[1]));
  // Only the lower group gets this right: D = (0 - 2) / 2 = -1, so the item is rejected.
  SetAnswer(s[0], lower.id, Entry(lower.options[0], nullptr, 1));
  SetAnswer(s[2], lower.id, Entry(lower.options[0], nullptr, 1));
  // Everyone is right: p 1 and D 0, so the item is marked too easy.
  for (auto x : s) SetAnswer(x, everyone.id, Entry(everyone.options[0], nullptr, 1));
  SetAnswer(s[1], essay.id, Entry(nullptr, "a", 8));
  SetAnswer(s[3], essay.id, Entry(nullptr, "b", 5));
  SetAnswer(s[0], essay.id, Entry(nullptr, "c", 0));
  // Removes the essay key from s[2]'s answers, so that taker counts as a zero. This gives average
  // (8 + 5 + 0 + 0) / 4 = 3.25 and two zero scores.
  db_->Exec("UPDATE exam_sessions SET answers = answers - '" + std::to_string(essay.id) +
            "' WHERE id = " + std::to_string(s[2]));

  json d = Analyze(sch);
  EXPECT_EQ(d["metadata"]["schedule_id"], sch);
  const json& st = d["stats"];
  EXPECT_EQ(st["total_participants"], 4);
  // (70 + 90 + 60 + 80) / 4 = 75. The ongoing session is left out.
  EXPECT_EQ(st["avg_score"], 75);
  EXPECT_EQ(st["max_score"], 90);
  EXPECT_EQ(st["min_score"], 60);
  // Counts all five bank questions, including one no session drew.
  EXPECT_EQ(st["total_questions"], 5);

  struct Want {
    std::uint64_t id;
    double p, d;
    const char *difficulty, *discrimination, *recommendation;
    int correct;
  };
  // The essay is right for s[1] and s[3] (scores 8 and 5) and zero for the lower group. Like
  // upper, that gives p 0.5 and D 1.
  const std::vector<Want> want = {
      {upper.id, 0.5, 1, "Sedang", "Sangat Baik", "✅ Diterima (Sangat Baik)", 2},
      {lower.id, 0.5, -1, "Sedang", "Sangat Buruk", "❌ Kunci Cacat / Ditolak", 2},
      {everyone.id, 1, 0, "Mudah", "Buruk", "⚠️ Terlalu Mudah (Revisi)", 4},
      {essay.id, 0.5, 1, "Sedang", "Sangat Baik", "✅ Diterima (Sangat Baik)", 2},
      {never.id, 0, 0, "Sukar", "Buruk", "⚠️ Terlalu Sukar (Revisi)", 0},
  };
  for (const auto& w : want) {
    json i = Item(d, w.id);
    ASSERT_FALSE(i.is_null()) << w.id;
    EXPECT_DOUBLE_EQ(i["difficulty_index"].get<double>(), w.p) << w.id;
    EXPECT_DOUBLE_EQ(i["discrimination_index"].get<double>(), w.d) << w.id;
    EXPECT_EQ(i["difficulty_label"], w.difficulty) << w.id;
    EXPECT_EQ(i["discrimination_label"], w.discrimination) << w.id;
    EXPECT_EQ(i["recommendation"], w.recommendation) << w.id;
    EXPECT_EQ(i["correct_count"], w.correct) << w.id;
  }
  // Accepted: upper and essay. Revised: everyone and never. Rejected: lower.
  EXPECT_EQ(st["accepted_count"], 2);
  EXPECT_EQ(st["revised_count"], 2);
  EXPECT_EQ(st["rejected_count"], 1);
  EXPECT_EQ(st["easy_count"], 1);
  EXPECT_EQ(st["medium_count"], 3);
  EXPECT_EQ(st["hard_count"], 1);

  json opts = Item(d, upper.id)["options"];
  // Option A: 2 of the 4 takers, which is 50%.
  EXPECT_EQ(opts[0], (json{{"id", upper.options[0]},
                           {"text", "A"},
                           {"is_correct", true},
                           {"order", 1},
                           {"count", 2},
                           {"percentage", 50},
                           {"share", 50}}));
  // Option C was chosen by no one but is still listed with count 0.
  EXPECT_EQ(opts[2]["count"], 0);
  json dist = Item(d, essay.id)["score_distribution"];
  EXPECT_EQ(dist, (json{{"full_score_count", 1},
                        {"partial_score_count", 1},
                        {"zero_score_count", 2},
                        {"average_score", 3.25},
                        {"max_score", 8}}));
  // Essays carry a score distribution in place of options, and choice questions the reverse.
  EXPECT_FALSE(Item(d, essay.id).contains("options"));
  EXPECT_FALSE(Item(d, upper.id).contains("score_distribution"));
}

TEST_F(AnalyticsItems, TiesSingleTakerRandomDrawsAndEmptySchedules) {
  // Equal totals rank by ascending session id: the two later sessions form the
  // lower group.
  {
    auto bank = rows_->Bank();
    Question q = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
    auto sch = Schedule({bank});
    std::vector<std::uint64_t> s;
    // All four tie at 80.
    for (int i = 0; i < 4; ++i) s.push_back(Finished(sch, rows_->Student("T"), {q.id}, 80));
    SetAnswer(s[2], q.id, Entry(q.options[0], nullptr, 1));
    SetAnswer(s[3], q.id, Entry(q.options[0], nullptr, 1));
    // The two later sessions fall in the lower group and are the ones right, so D = (0 - 2) / 2 =
    // -1.
    EXPECT_DOUBLE_EQ(Item(Analyze(sch), q.id)["discrimination_index"].get<double>(), -1);
  }
  // One taker: D = 0 for every question.
  {
    auto bank = rows_->Bank();
    Question right = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
    Question wrong = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
    auto sch = Schedule({bank});
    auto s = Finished(sch, rows_->Student("U"), {right.id, wrong.id}, 50);
    SetAnswer(s, right.id, Entry(right.options[0], nullptr, 1));
    json d = Analyze(sch);
    // A lone right answer gives p 1 (too easy) and a lone wrong one p 0 (too hard). Both go to
    // revision.
    EXPECT_EQ(Item(d, right.id)["recommendation"], "⚠️ Terlalu Mudah (Revisi)");
    EXPECT_EQ(Item(d, wrong.id)["recommendation"], "⚠️ Terlalu Sukar (Revisi)");
    EXPECT_EQ(Item(d, wrong.id)["discrimination_label"], "Buruk");
    EXPECT_EQ(d["stats"]["revised_count"], 2);
  }
  // Random draws: a question counts only the sessions that were given it.
  {
    auto bank = rows_->Bank();
    Question a = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
    Question b = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
    auto sch = Schedule({bank});
    // Question a is drawn only by V and W, and b only by X and Y.
    auto s1 = Finished(sch, rows_->Student("V"), {a.id}, 100);
    auto s2 = Finished(sch, rows_->Student("W"), {a.id}, 100);
    Finished(sch, rows_->Student("X"), {b.id}, 0);
    Finished(sch, rows_->Student("Y"), {b.id}, 0);
    SetAnswer(s1, a.id, Entry(a.options[0], nullptr, 1));
    SetAnswer(s2, a.id, Entry(a.options[0], nullptr, 1));
    json i = Item(Analyze(sch), a.id);
    // p is 2 of the 2 takers who drew a, not 2 of 4.
    EXPECT_DOUBLE_EQ(i["difficulty_index"].get<double>(), 1);
    EXPECT_EQ(i["difficulty_label"], "Mudah");
    EXPECT_DOUBLE_EQ(i["options"][0]["percentage"].get<double>(), 100);
  }
  // Nothing finished: empty items even without banks; finished sessions
  // without banks: the error.
  {
    // With no bank and no finished session, the route returns empty items rather than an error.
    auto bare = Schedule({});
    json d = Analyze(bare);
    EXPECT_EQ(d["items"], json::array());
    EXPECT_EQ(d["stats"]["total_participants"], 0);
    // One finished session with nothing drawn is enough to reach the missing-bank error, which
    // comes back as 500.
    Finished(bare, rows_->Student("Z"), {}, 10);
    auto r = Admin().Get("/api/admin/analytics/item-analysis/" + std::to_string(bare));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Json()["message"], "jadwal tidak memiliki bank soal yang dialokasikan");
    // A non-numeric id gets a fail body with exactly these two fields.
    r = Admin().Get("/api/admin/analytics/item-analysis/abc");
    EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", "ID Jadwal tidak valid"}}));
  }
}

TEST_F(AnalyticsItems, MixedBanksAndTextCutsAtWholeCharacters) {
  auto parent = rows_->Bank();
  // 119 ASCII bytes; with the é appended below, 121 bytes.
  std::string long_ascii(119, 'a');
  std::string accented;
  // 100 é characters, which is 200 bytes.
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";  // é, two bytes
  // Option text: 99 'a', then a two-byte é, then "zz", for 103 bytes in all.
  Question q1 = rows_->Add(parent, "multiple_choice", 1, {{std::string(99, 'a') + "\xC3\xA9" + "zz", "", true}}, "[]",
                           "<p>" + accented + "</p>");
  Question q2 = rows_->Add(parent, "multiple_choice", 1, {{"<b>Pendek</b>", "", true}}, "[]", long_ascii + "\xC3\xA9");
  auto mix = rows_->Bank();
  db_->Exec("UPDATE question_banks SET bank_type = 'mix', question_config = " +
            examtest::Quote(json({{"parent_bank_ids", {parent}}}).dump()) + " WHERE id = " + std::to_string(mix));
  auto sch = Schedule({mix});
  // The one finished session answers nothing; only the text handling is checked.
  Finished(sch, rows_->Student("M"), {q1.id, q2.id}, 10);
  json d = Analyze(sch);
  ASSERT_EQ(d["items"].size(), 2u);
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\xC3\xA9";
  // After tags are stripped, the preview is cut near 120 bytes without splitting a character. For
  // q1 that is exactly 60 é. For q2 the cut would split the é, so it backs off to the 119 'a'.
  EXPECT_EQ(Item(d, q1.id)["preview"], sixty + "...");
  EXPECT_EQ(Item(d, q2.id)["preview"], long_ascii + "...");
  // Option text is cut near 100 bytes. The é would straddle byte 100, so only the 99 'a' remain
  // before "...".
  EXPECT_EQ(Item(d, q1.id)["options"][0]["text"], std::string(99, 'a') + "...");
  // Tags are stripped, and short text gets no "...".
  EXPECT_EQ(Item(d, q2.id)["options"][0]["text"], "Pendek");
}

}  // namespace

namespace {

// Statement, matching and sorting rows show what was answered for them, not
// only that they were answered: three students, each wrong somewhere.
TEST_F(AnalyticsItems, StatementMatchingAndSortingRowsShowTheRealSpread) {
  auto bank = rows_->Bank();
  // Statement rows: each option is a statement, with its right answer as the second field.
  Question tf = rows_->Add(bank, "true_false", 2, {{"Langit biru", "benar"}, {"Es itu panas", "salah"}});
  // The second pair is written as one "Prancis :: Paris" string. The expected right answers show
  // it is read as the pair Prancis → Paris.
  Question match = rows_->Add(bank, "matching", 2, {{"Jepang", "Tokyo"}, {"Prancis :: Paris"}});
  // Sorting: the expected counts show that option i's right position is i + 1.
  Question sort = rows_->Add(bank, "sorting", 1, {{"satu"}, {"dua"}, {"tiga"}});
  auto sch = Schedule({bank});
  const std::vector<std::uint64_t> seq = {tf.id, match.id, sort.id};
  // Answer objects are keyed by option id as a string.
  auto key = [](std::uint64_t id) { return std::to_string(id); };
  struct Given {
    const char* sky;
    const char* ice;
    const char* japan;
    const char* france;
    std::vector<int> order;  // positions of the options, by option index
  } takers[] = {
      {"Benar", "salah", "Tokyo", "Paris", {0, 1, 2}},
      {"benar", "B", "<b>tokyo</b>", "Tokyo", {1, 0, 2}},
      {"S", "salah", "Paris", "Paris", {0, 1, 2}},
  };
  int n = 0;
  for (const auto& g : takers) {
    auto s = Finished(sch, rows_->Student("Rentang " + std::to_string(++n)), seq, 50);
    // Each row's answer is stored in one JSON object per question, under the row's option id.
    SetAnswer(s, tf.id, Entry(nullptr, json({{key(tf.options[0]), g.sky}, {key(tf.options[1]), g.ice}}).dump(), 1));
    SetAnswer(s, match.id,
              Entry(nullptr, json({{key(match.options[0]), g.japan}, {key(match.options[1]), g.france}}).dump(), 1));
    json order = json::array();
    for (int i : g.order) order.push_back(sort.options[static_cast<std::size_t>(i)]);
    // The sorting answer scores 0, yet its per-row right counts come from the order given, not
    // from the score.
    SetAnswer(s, sort.id, Entry(nullptr, order.dump(), 0));
  }

  json d = Analyze(sch);
  auto spread = [](const json& option) {
    std::map<std::string, int> out;
    // Maps each distinct answer shown for a row to how many takers gave it.
    for (const auto& a : option["answers"]) out[a["answer"]] = a["count"];
    return out;
  };
  const json t = Item(d, tf.id);
  // Every row was answered by all three (count), but not alike.
  EXPECT_EQ(t["options"][0]["count"], 3);
  // True/false answers are lower-cased: "Benar" and "benar" merge into "benar", and "S" shows as
  // "s".
  EXPECT_EQ(spread(t["options"][0]), (std::map<std::string, int>{{"benar", 2}, {"s", 1}}));
  EXPECT_EQ(t["options"][0]["right_count"], 2);
  // 2 of 3 takers are right, which is 66.67%.
  EXPECT_NEAR(t["options"][0]["right_percentage"].get<double>(), 66.6667, 0.001);
  EXPECT_EQ(spread(t["options"][1]), (std::map<std::string, int>{{"salah", 2}, {"b", 1}}));
  EXPECT_EQ(t["options"][1]["right_count"], 2);

  const json m = Item(d, match.id);
  // Matching answers keep their case in the spread once tags are stripped, so "tokyo" and "Tokyo"
  // stay separate.
  EXPECT_EQ(spread(m["options"][0]), (std::map<std::string, int>{{"tokyo", 1}, {"Tokyo", 1}, {"Paris", 1}}));
  EXPECT_EQ(m["options"][0]["right_count"], 2) << "a pair in bold and in lower case is still the pair";
  // Takers 1 and 3 answered Paris for Prancis; taker 2 answered Tokyo.
  EXPECT_EQ(spread(m["options"][1]), (std::map<std::string, int>{{"Paris", 2}, {"Tokyo", 1}}));
  EXPECT_EQ(m["options"][1]["right_count"], 2);

  const json so = Item(d, sort.id);
  // Positions are reported as strings. Taker 2 put satu second.
  EXPECT_EQ(spread(so["options"][0]), (std::map<std::string, int>{{"1", 2}, {"2", 1}}));
  EXPECT_EQ(so["options"][0]["right_count"], 2);
  // Every taker left tiga third.
  EXPECT_EQ(spread(so["options"][2]), (std::map<std::string, int>{{"3", 3}}));
  EXPECT_EQ(so["options"][2]["right_count"], 3);

  // A plain choice question carries no spread.
  Question mc = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  EXPECT_FALSE(Item(Analyze(sch), mc.id)["options"][0].contains("answers"));
}

}  // namespace
