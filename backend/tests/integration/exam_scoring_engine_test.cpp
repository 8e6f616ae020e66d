// The scoring engine on a real database: rescoring a schedule, the per-row
// unit of read and write, grades against automatic matches.

#include <future>

#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "internal/service/errors.h"
#include "internal/service/exam/scoring_engine.h"
#include "tests/integration/exam_answers_fixture.h"

namespace {

using examtest::json;
using examtest::Rows;
using testsupport::Count;
using testsupport::One;
using testsupport::TestDatabase;

class ExamScoringEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    database::AutoMigrate(db_.db(), database::DefaultMigrateOptions());
    database::Seed(db_.db());
    // The engine gets the same shared database handle the fixture's rows use.
    engine_ = std::make_shared<exam::DefaultScoringEngine>(db_.shared());
  }

  void SetAnswer(std::uint64_t session, std::uint64_t question, const json& entry) {
    db_.Exec("UPDATE exam_sessions SET answers = jsonb_set(answers, '{" + std::to_string(question) + "}', " +
             examtest::Quote(entry.dump()) + "::jsonb) WHERE id = " + std::to_string(session));
  }
  // Reads the total as text, so the comparisons match its two-decimal form, such as "100.00".
  std::string Total(std::uint64_t session) {
    return One(db_, "SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(session));
  }

  TestDatabase db_;
  Rows rows_{db_};
  std::shared_ptr<exam::DefaultScoringEngine> engine_;
};

TEST_F(ExamScoringEngine, RescoringFollowsTheKeyButKeepsGradesAndSkipsRunningSessions) {
  auto bank = rows_.Bank();
  auto q = rows_.Add(bank, "short_answer", 1, {}, R"(["jakarta"])");
  auto schedule = rows_.Schedule();
  auto matched = rows_.Session(schedule, rows_.Student("A"), {q.id}, 1, "finished");
  auto graded = rows_.Session(schedule, rows_.Student("B"), {q.id}, 1, "finished");
  auto running = rows_.Session(schedule, rows_.Student("C"), {q.id}, 1, "ongoing");
  auto unreadable = rows_.Session(schedule, rows_.Student("D"), {q.id}, 1, "finished");
  SetAnswer(
      matched, q.id,
      {{"selected_option_id", nullptr}, {"essay_answer", "Jakarta"}, {"is_doubtful", false}, {"score_obtained", 0}});
  SetAnswer(graded, q.id,
            {{"selected_option_id", nullptr},
             {"essay_answer", "Batavia"},
             {"is_doubtful", false},
             {"score_obtained", 1},
             {"ai_feedback", "dekat"},
             {"graded_by", "manual"}});
  SetAnswer(
      running, q.id,
      {{"selected_option_id", nullptr}, {"essay_answer", "Jakarta"}, {"is_doubtful", false}, {"score_obtained", 0}});
  // An answers column that is not an object: left alone, the others scored.
  db_.Exec("UPDATE exam_sessions SET answers = '[1]' WHERE id = " + std::to_string(unreadable));

  // Two sessions are counted, matched and graded. The ongoing session is skipped and the array row
  // is left out.
  EXPECT_EQ(engine_->RecalculateScheduleSessions(schedule), 2);
  // "Jakarta" matches the key "jakarta" despite the different case, so 1 point of 1 gives 100.00.
  EXPECT_EQ(Total(matched), "100.00");
  // The stored manual grade of 1 is kept, not replaced by an automatic match of "Batavia".
  EXPECT_EQ(Total(graded), "100.00");
  EXPECT_EQ(Total(running), "0.00");
  // The automatic match is written back into the answer entry as score_obtained 1.
  EXPECT_EQ(One(db_, "SELECT answers->'" + std::to_string(q.id) +
                         "'->>'score_obtained' FROM exam_sessions "
                         "WHERE id = " +
                         std::to_string(matched)),
            "1");
  EXPECT_EQ(One(db_, "SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(unreadable)), "[1]");

  // The key is corrected: the automatic match takes its point back, the
  // teacher's grade stays with its feedback.
  db_.Exec("UPDATE questions SET answer_key = '[\"surabaya\"]' WHERE id = " + std::to_string(q.id));
  EXPECT_EQ(engine_->RecalculateScheduleSessions(schedule), 2);
  // With the key now "surabaya", the automatic match scores 0. Only the entry marked graded_by
  // manual keeps its point.
  EXPECT_EQ(Total(matched), "0.00");
  EXPECT_EQ(Total(graded), "100.00");
  EXPECT_EQ(One(db_, "SELECT answers->'" + std::to_string(q.id) +
                         "'->>'ai_feedback' FROM exam_sessions "
                         "WHERE id = " +
                         std::to_string(graded)),
            "dekat");
  EXPECT_EQ(Total(running), "0.00");

  // Item response theory schedules go to their own engine; without one wired
  // in, nothing is scored.
  db_.Exec("UPDATE schedules SET scoring_system = 'IRT_2PL' WHERE id = " + std::to_string(schedule));
  // An IRT_2PL schedule is not scored by this engine, and with no rescorer set the count is 0.
  EXPECT_EQ(engine_->RecalculateScheduleSessions(schedule), 0);
  struct Irt : exam::IrtRescorer {
    std::int64_t RescoreSchedule(std::uint64_t) override { return 7; }
  };
  engine_->SetIrtRescorer(std::make_shared<Irt>());
  // The stub's return value of 7 comes back unchanged as the engine's count.
  EXPECT_EQ(engine_->RecalculateScheduleSessions(schedule), 7);

  // An id with no session behind it throws service::Error, not a zero result.
  EXPECT_THROW(engine_->CalculateAndSaveScore(987654), service::Error);
}

TEST_F(ExamScoringEngine, AScoringWaitsForAWriteOfTheSameRowAndNeverUndoesIt) {
  auto bank = rows_.Bank();
  auto q = rows_.Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto schedule = rows_.Schedule();
  auto session = rows_.Session(schedule, rows_.Student("A"), {q.id}, 1, "finished");
  SetAnswer(
      session, q.id,
      {{"selected_option_id", q.options[0]}, {"essay_answer", nullptr}, {"is_doubtful", false}, {"score_obtained", 0}});

  // A proctor's reset holds the row; the scoring started meanwhile waits, then
  // reads the reset row and writes nothing back that the reset removed.
  auto conn = db_.db().Acquire();
  // The transaction stays open until commit, so its UPDATE keeps the session row locked.
  pqxx::work reset(*conn);
  reset.exec(
      "UPDATE exam_sessions SET answers = '{}', status = 'not_started', reset_count = reset_count + 1 "
      "WHERE id = " +
      std::to_string(session));
  auto scoring = std::async(std::launch::async, [&] { return engine_->ScorePending({session}); });
  // After 300 ms the scoring is still waiting on the locked row.
  EXPECT_EQ(scoring.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  reset.commit();
  // After the commit the scoring reads the row as not_started, so it scores nothing and returns an
  // empty list.
  EXPECT_TRUE(scoring.get().empty()) << "no longer finished: not scored";
  // The answers the reset cleared stay empty, so nothing was written back over the reset.
  EXPECT_EQ(One(db_, "SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(session)), "{}");
}

}  // namespace
