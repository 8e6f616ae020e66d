// Item response theory rescoring through the schedule's recalculation route,
// with figures worked out by hand, and the engine's writes on a real database.

#include "internal/service/exam/irt_engine.h"
#include "tests/integration/analytics_fixture.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::json;
using examtest::Question;

// Right (1) or wrong (0) per taker and question: raw scores 3, 2, 2, 1, 0.
const std::vector<std::vector<int>> kRight = {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 0}};

// Fixture for IRT rescoring: builds a schedule with a known answer pattern, then reads back the
// session columns and the schedule report that a recalculation writes.
class AnalyticsIrt : public AnalyticsTest {
 protected:
  // Holds the ids that one Make call creates: questions in draw order, the five finished sessions
  // in kRight row order, and the one session left ongoing.
  struct Fixture {
    std::uint64_t schedule = 0;
    std::vector<Question> questions;
    std::vector<std::uint64_t> sessions;
    std::uint64_t running = 0;
  };

  // Two four-option multiple-choice questions and one true/false question;
  // five finished takers answering as kRight says, and one running session.
  static Fixture Make(const std::string& system, const std::string& scale = "standard_100",
                      const std::string& voided = "[]") {
    Fixture f;
    auto bank = rows_->Bank();
    for (int i = 0; i < 2; ++i)
      f.questions.push_back(rows_->Add(bank, "multiple_choice", 2, {{"A", "", true}, {"B"}, {"C"}, {"D"}}));
    f.questions.push_back(rows_->Add(bank, "true_false", 1, {{"Benar", "", true}, {"Salah"}}));
    examtest::ScheduleSpec spec;
    // The scoring system is passed as given, so a case such as "IRT_2PL" checks that the server
    // accepts it regardless of letter case.
    spec.scoring_system = system;
    spec.voided = voided;
    f.schedule = Schedule({bank}, spec);
    // The scale is set by a direct UPDATE once the schedule exists. An empty string is stored as
    // is, and the scale loop expects it to be reported as standard_100.
    db_->Exec("UPDATE schedules SET irt_scale = " + examtest::Quote(scale) +
              " WHERE id = " + std::to_string(f.schedule));
    // Every session gets the same draw order as f.questions, so column i of kRight lines up with
    // f.questions[i].
    std::vector<std::uint64_t> seq;
    for (const auto& q : f.questions) seq.push_back(q.id);
    for (const auto& right : kRight) {
      // Each taker is a new student whose stored total of 12.5 must be overwritten by the
      // recalculation.
      auto s = Finished(f.schedule, rows_->Student("Peserta"), seq, 12.5);
      for (std::size_t i = 0; i < seq.size(); ++i)
        SetAnswer(s, seq[i], Entry(f.questions[i].options[right[i] ? 0 : 1]));
      f.sessions.push_back(s);
    }
    // An ongoing session with one right answer. The tests expect it to keep total 0.00 and θ
    // 0.0000.
    f.running = rows_->Session(f.schedule, rows_->Student("Masih"), seq, 5, "ongoing");
    SetAnswer(f.running, seq[0], Entry(f.questions[0].options[0]));
    return f;
  }
  static testsupport::HttpResponse Recalculate(std::uint64_t schedule) {
    auto c = Admin();
    return c.Request("POST", "/api/admin/schedules/" + std::to_string(schedule) + "/recalculate-scores", "", {});
  }
  // The ::text cast makes numeric columns compare as stored text, with two places for scores and
  // four for θ, e.g. "66.38" and "0.9826".
  static std::string Col(std::uint64_t session, const std::string& col) {
    return One("SELECT " + col + "::text FROM exam_sessions WHERE id = " + std::to_string(session));
  }
  // Parses the JSON that the recalculation stores in schedules.irt_report.
  static json Report(std::uint64_t schedule) {
    return json::parse(One("SELECT irt_report::text FROM schedules WHERE id = " + std::to_string(schedule)));
  }
};

TEST_F(AnalyticsIrt, ThreeModelsWorkedOutByHand) {
  // Expected report entry for one item: proportion right, difficulty, discrimination,
  // pseudo-guessing and correct count.
  struct Item {
    double p, b, a, c;
    std::int64_t correct;
  };
  struct Taker {
    const char *theta, *score, *raw;
  };
  struct Case {
    std::string system;
    std::vector<Item> items;
    std::vector<Taker> takers;
    double mean, sd;
  };
  // p = right / 5; b = -ln(p / (1 - p)); r = (M1 - M) / S * sqrt(p / (1 - p))
  // with M = 1.6 and S = sqrt(1.04): 0.85 (clamped), 0.480, 0.721 give a =
  // 2.5 (clamped), 1.095, 2.078; c = 1/4 for four options, 1/2 for true/false.
  const std::vector<Case> cases = {
      {"irt_1pl",
       {{0.6, -0.405, 1, 0, 3}, {0.6, -0.405, 1, 0, 3}, {0.4, 0.405, 1, 0, 2}},
       {{"0.9826", "66.38", "3.00"},
        {"0.2385", "53.97", "2.00"},
        {"0.2385", "53.97", "2.00"},
        {"-0.4096", "43.17", "1.00"},
        {"-1.1212", "31.31", "0.00"}},
       -0.014,
       0.708},
      {"IRT_2PL",
       {{0.6, -0.405, 2.5, 0, 3}, {0.6, -0.405, 1.095, 0, 3}, {0.4, 0.405, 2.078, 0, 2}},
       {{"1.0311", "67.19", "3.00"},
        {"0.1342", "52.24", "2.00"},
        {"0.4778", "57.96", "2.00"},
        {"-0.6381", "39.37", "1.00"},
        {"-1.1529", "30.78", "0.00"}},
       -0.03,
       0.78},
      {"irt_3pl",
       {{0.6, -0.405, 2.5, 0.25, 3}, {0.6, -0.405, 1.095, 0.25, 3}, {0.4, 0.405, 2.078, 0.5, 2}},
       {{"0.6990", "61.65", "3.00"},
        {"-0.0425", "49.29", "2.00"},
        {"-0.2276", "46.21", "2.00"},
        {"-0.8307", "36.15", "1.00"},
        {"-1.1532", "30.78", "0.00"}},
       -0.311,
       0.645},
  };
  // Each case builds a fresh fixture. The standard_100 figures fit 50 + 100θ/6: 0.9826 → 66.38 and
  // -1.1212 → 31.31. Under 1PL, takers 2 and 3 share raw 2 and θ 0.2385. Under 2PL and 3PL they
  // split, because they got different items right, and those items differ in a and c.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.system);
    auto f = Make(k.system);
    auto r = Recalculate(f.schedule);
    ASSERT_EQ(r.status, 200) << r.body;
    // Only the five finished sessions are counted; the running one is excluded.
    EXPECT_EQ(r.Json()["message"], "Berhasil mengkalkulasi ulang 5 sesi ujian");
    EXPECT_EQ(r.Json()["data"]["recalculated_count"], 5);
    for (std::size_t t = 0; t < k.takers.size(); ++t) {
      EXPECT_EQ(Col(f.sessions[t], "theta"), k.takers[t].theta) << t;
      EXPECT_EQ(Col(f.sessions[t], "total_score"), k.takers[t].score) << t;
      EXPECT_EQ(Col(f.sessions[t], "raw_score"), k.takers[t].raw) << t;
    }
    EXPECT_EQ(Col(f.running, "total_score"), "0.00") << "a running session is neither read nor written";
    EXPECT_EQ(Col(f.running, "theta"), "0.0000");

    json rep = Report(f.schedule);
    // The report stores the scoring system in lower case.
    EXPECT_EQ(rep["scoring_system"], k.system == "IRT_2PL" ? "irt_2pl" : k.system);
    EXPECT_EQ(rep["scale"], "standard_100");
    EXPECT_EQ(rep["item_count"], 3);
    EXPECT_EQ(rep["participant_count"], 5);
    // mean_theta is the mean of the five θ rounded to three places. For 1PL: (0.9826 + 0.2385 +
    // 0.2385 - 0.4096 - 1.1212) / 5 = -0.0712 / 5 ≈ -0.014.
    EXPECT_DOUBLE_EQ(rep["mean_theta"].get<double>(), k.mean);
    EXPECT_DOUBLE_EQ(rep["sd_theta"].get<double>(), k.sd);
    EXPECT_TRUE(rep["calibrated_at"].is_string());
    for (std::size_t i = 0; i < k.items.size(); ++i) {
      // Report items are keyed by the question id as a string.
      const auto& item = rep["items"][std::to_string(f.questions[i].id)];
      EXPECT_EQ(item["question_id"], f.questions[i].id);
      EXPECT_DOUBLE_EQ(item["prop_correct"].get<double>(), k.items[i].p) << i;
      EXPECT_DOUBLE_EQ(item["difficulty"].get<double>(), k.items[i].b) << i;
      EXPECT_DOUBLE_EQ(item["discrimination"].get<double>(), k.items[i].a) << i;
      EXPECT_DOUBLE_EQ(item["pseudo_guessing"].get<double>(), k.items[i].c) << i;
      EXPECT_EQ(item["correct_count"], k.items[i].correct) << i;
      EXPECT_EQ(item["total_takers"], 5) << i;
    }
  }
}

TEST_F(AnalyticsIrt, VoidingScalesPoolsAndEmptyRuns) {
  // "bonus": everyone right, p 0.98, b -3; "drop": out of the items.
  {
    auto probe = Make("irt_1pl");
    const auto bonus = probe.questions[0].id, drop = probe.questions[2].id;
    // Policy names are matched regardless of case: both "bonus" and "DROP" take effect.
    json voided =
        json::array({{{"question_id", bonus}, {"policy", "bonus"}}, {{"question_id", drop}, {"policy", "DROP"}}});
    db_->Exec("UPDATE schedules SET voided_questions = " + examtest::Quote(voided.dump()) +
              " WHERE id = " + std::to_string(probe.schedule));
    ASSERT_EQ(Recalculate(probe.schedule).status, 200);
    json rep = Report(probe.schedule);
    // The dropped question is left out, so two items remain. The bonus item counts as right for
    // all five takers: p 5/5 is held at 0.98 and b at -3, rather than -ln(49) ≈ -3.89.
    EXPECT_EQ(rep["item_count"], 2);
    EXPECT_FALSE(rep["items"].contains(std::to_string(drop)));
    EXPECT_DOUBLE_EQ(rep["items"][std::to_string(bonus)]["prop_correct"].get<double>(), 0.98);
    EXPECT_DOUBLE_EQ(rep["items"][std::to_string(bonus)]["difficulty"].get<double>(), -3);
    EXPECT_EQ(rep["items"][std::to_string(bonus)]["correct_count"], 5);
    // Taker 5 got every question wrong; only the bonus gives raw 1.00.
    EXPECT_EQ(Col(probe.sessions[4], "raw_score"), "1.00") << "the bonus question counts 1 for everyone";

    // Every question dropped: an empty pool, nothing written.
    json all = json::array();
    for (const auto& q : probe.questions) all.push_back({{"question_id", q.id}, {"policy", "drop"}});
    db_->Exec("UPDATE schedules SET voided_questions = " + examtest::Quote(all.dump()) +
              " WHERE id = " + std::to_string(probe.schedule));
    // The total from the previous run is kept, to show that a failed run writes nothing.
    auto before = Col(probe.sessions[0], "total_score");
    auto r = Recalculate(probe.schedule);
    // Voiding every question leaves an empty pool, which gives 422 rather than a run with no
    // items.
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.Json()["message"], "tidak ada soal pada jadwal ujian ini");
    EXPECT_EQ(Col(probe.sessions[0], "total_score"), before);
  }
  // The scale table through a run: every taker at the same θ on each scale.
  struct Scale {
    std::string scale, report;
  };
  // Scale names are accepted in any case and reported in lower case. An empty scale falls back to
  // standard_100.
  for (const auto& s : std::vector<Scale>{{"UTBK_800", "utbk_800"}, {"anbk_1000", "anbk_1000"}, {"", "standard_100"}}) {
    auto f = Make("irt_2pl", s.scale);
    ASSERT_EQ(Recalculate(f.schedule).status, 200);
    EXPECT_EQ(Report(f.schedule)["scale"], s.report);
    const double theta = std::stod(Col(f.sessions[0], "theta"));
    const double score = std::stod(Col(f.sessions[0], "total_score"));
    // θ and score are both stored rounded, so the scale formula is checked within 0.01.
    if (s.report == "utbk_800") EXPECT_NEAR(score, 500 + 100 * theta, 0.01);
    if (s.report == "anbk_1000") EXPECT_NEAR(score, 500 + 125 * theta, 0.01);
    // Taker 1 under 2PL on the default scale, matching the 67.19 of the hand-worked case.
    if (s.report == "standard_100") EXPECT_EQ(Col(f.sessions[0], "total_score"), "67.19");
  }
  // No finished session: nothing written, 0 rescored.
  {
    auto bank = rows_->Bank();
    // The bank has a question but no session is ever created for this schedule.
    rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
    examtest::ScheduleSpec spec;
    spec.scoring_system = "irt_3pl";
    auto sch = Schedule({bank}, spec);
    auto r = Recalculate(sch);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Json()["data"]["recalculated_count"], 0);
    // With nobody to rescore, the call succeeds and irt_report stays an empty object.
    EXPECT_EQ(One("SELECT irt_report::text FROM schedules WHERE id = " + std::to_string(sch)), "{}");
    // Without any bank the pool is empty.
    auto bare = Schedule({}, spec);
    r = Recalculate(bare);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.Json()["message"], "tidak ada soal pada jadwal ujian ini");
  }
}

TEST_F(AnalyticsIrt, MixedBanksUnseenQuestionsAndWeightedChoice) {
  // A schedule whose only bank is mixed is calibrated on its parents' questions.
  auto parent1 = rows_->Bank(), parent2 = rows_->Bank();
  auto q1 = rows_->Add(parent1, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  // Neither weighted option is flagged right. Weights 4 and 2 give credit as a share of the top
  // weight.
  auto q2 = rows_->Add(parent2, "weighted_choice", 1, {{"A", "", false, 4}, {"B", "", false, 2}});
  auto unseen = rows_->Add(parent2, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto mix = rows_->Bank();
  // The mix bank lists its parents in question_config. The schedule names only the mix bank.
  db_->Exec("UPDATE question_banks SET bank_type = 'mix', question_config = " +
            examtest::Quote(json({{"parent_bank_ids", {parent1, parent2}}}).dump()) +
            " WHERE id = " + std::to_string(mix));
  examtest::ScheduleSpec spec;
  spec.scoring_system = "irt_1pl";
  auto sch = Schedule({mix}, spec);
  // Both took q1 and q2; `unseen` was never drawn, though an entry for it
  // names the right option.
  auto a = Finished(sch, rows_->Student("A"), {q1.id, q2.id});
  auto b = Finished(sch, rows_->Student("B"), {q1.id, q2.id});
  SetAnswer(a, q1.id, Entry(q1.options[0]));
  SetAnswer(a, q2.id, Entry(q2.options[1]));  // 2 of 4
  // The answer for a question the session never drew is ignored when scoring.
  SetAnswer(a, unseen.id, Entry(unseen.options[0]));
  SetAnswer(b, q2.id, Entry(q2.options[0]));  // 4 of 4
  ASSERT_EQ(Recalculate(sch).status, 200);
  json rep = Report(sch);
  // All three parent questions are calibrated, including the one no session drew.
  EXPECT_EQ(rep["item_count"], 3);
  EXPECT_EQ(rep["items"][std::to_string(unseen.id)]["correct_count"], 0);
  // No right answers: p 0 is held at 0.02.
  EXPECT_DOUBLE_EQ(rep["items"][std::to_string(unseen.id)]["prop_correct"].get<double>(), 0.02);
  // Weighted credit is averaged over takers: (2/4 + 4/4) / 2 = 0.75.
  EXPECT_DOUBLE_EQ(rep["items"][std::to_string(q2.id)]["prop_correct"].get<double>(), 0.75);
  // Taker A scores 1 for q1 plus 0.5 for q2, which gives 1.50. Taker B scores 0 plus 1, which
  // gives 1.00.
  EXPECT_EQ(Col(a, "raw_score"), "1.50");
  EXPECT_EQ(Col(b, "raw_score"), "1.00");
}

TEST_F(AnalyticsIrt, ASessionNoLongerFinishedAtTheWritesIsLeftAlone) {
  auto f = Make("irt_2pl");
  exam::IrtEngine engine(db_->shared());
  // The hook runs between calibration and the writes. It turns the first session back to ongoing
  // with total 1.
  engine.SetBeforeWrites([&] {
    db_->Exec("UPDATE exam_sessions SET status = 'ongoing', total_score = 1 WHERE id = " +
              std::to_string(f.sessions[0]));
  });
  auto report = engine.CalibrateAndScoreSchedule(f.schedule);
  ASSERT_TRUE(report);
  // Calibration already read all five sessions, so the count stays 5.
  EXPECT_EQ((*report)["participant_count"], 5);
  // The write step skips a session that is no longer finished, so the hook's total stands and θ
  // stays untouched.
  EXPECT_EQ(Col(f.sessions[0], "total_score"), "1.00");
  EXPECT_EQ(Col(f.sessions[0], "theta"), "0.0000");
  // The other sessions are still written. 52.24 is taker 2's 2PL score.
  EXPECT_EQ(Col(f.sessions[1], "total_score"), "52.24");
  // An unknown schedule id makes the engine throw instead of returning an empty report.
  EXPECT_THROW(engine.CalibrateAndScoreSchedule(987654), std::runtime_error);
}

}  // namespace
