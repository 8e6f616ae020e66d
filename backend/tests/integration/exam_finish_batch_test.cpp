// Finishes written together (FinishBatcher) on a real database: each finish
// learns its own outcome, the rows and pending_scorings rows match it, and a
// row the database refuses fails only its own finish.

#include <thread>

#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "internal/service/exam/finish_batcher.h"
#include "tests/integration/exam_answers_fixture.h"

namespace {

using examtest::Rows;
using repository::exam::FinishOutcome;
using testsupport::Count;
using testsupport::One;
using testsupport::TestDatabase;

class ExamFinishBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    database::AutoMigrate(db_.db(), database::DefaultMigrateOptions());
    database::Seed(db_.db());
  }

  // Finishes every (session, answers) pair from a thread of its own, all at
  // once, and returns each outcome, or "error" when its finish threw.
  std::vector<std::string> FinishAll(exam::FinishBatcher& batcher,
                                     const std::vector<std::pair<std::uint64_t, std::string>>& finishes) {
    std::vector<std::string> out(finishes.size());
    std::vector<std::thread> threads;
    const auto at = std::chrono::system_clock::now();
    for (std::size_t k = 0; k < finishes.size(); ++k) {
      threads.emplace_back([&, k] {
        try {
          switch (batcher.Finish(finishes[k].first, finishes[k].second, at)) {
            case FinishOutcome::kWritten:
              out[k] = "written";
              break;
            case FinishOutcome::kAlreadyFinished:
              out[k] = "already";
              break;
            case FinishOutcome::kMissing:
              out[k] = "missing";
              break;
          }
        } catch (const std::exception&) {
          out[k] = "error";
        }
      });
    }
    for (auto& t : threads) t.join();
    return out;
  }

  TestDatabase db_;
  Rows rows_{db_};
};

TEST_F(ExamFinishBatch, EachFinishGetsItsOwnOutcomeAndOnlyWrittenOnesAreQueuedForScoring) {
  auto bank = rows_.Bank();
  auto q = rows_.Add(bank, "short_answer", 1, {}, R"(["jakarta"])");
  auto schedule = rows_.Schedule();
  std::vector<std::pair<std::uint64_t, std::string>> finishes;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    auto s = rows_.Session(schedule, rows_.Student("S" + std::to_string(i)), {q.id});
    finishes.emplace_back(s, R"({")" + std::to_string(q.id) +
                                 R"(":{"selected_option_id":null,"essay_answer":"jawaban )" + std::to_string(i) +
                                 R"(","is_doubtful":false,"score_obtained":0}})");
    expected.push_back("written");
  }
  // A finish without answers: the row already holds them, and keeps them.
  auto kept = rows_.Session(schedule, rows_.Student("Tersimpan"), {q.id});
  db_.Exec("UPDATE exam_sessions SET answers = '{\"" + std::to_string(q.id) +
           "\": {\"selected_option_id\": null, \"essay_answer\": \"tersimpan\", \"is_doubtful\": false, "
           "\"score_obtained\": 0}}' WHERE id = " +
           std::to_string(kept));
  finishes.emplace_back(kept, "");
  expected.push_back("written");
  auto done = rows_.Session(schedule, rows_.Student("Selesai"), {q.id}, 1, "finished");
  finishes.emplace_back(done, "{}");
  expected.push_back("already");
  finishes.emplace_back(999999, "{}");
  expected.push_back("missing");

  exam::FinishBatcher batcher(db_.shared(), 2, 16);
  EXPECT_EQ(FinishAll(batcher, finishes), expected);

  for (std::size_t k = 0; k < 40; ++k) {
    const std::string id = std::to_string(finishes[k].first);
    EXPECT_EQ(One(db_, "SELECT status::text || ' ' || (finished_at IS NOT NULL) FROM exam_sessions WHERE id = " + id),
              "finished true");
    EXPECT_EQ(One(db_, "SELECT answers -> '" + std::to_string(q.id) +
                           "' ->> 'essay_answer' FROM exam_sessions "
                           "WHERE id = " +
                           id),
              "jawaban " + std::to_string(k));
  }
  EXPECT_EQ(One(db_, "SELECT status::text || ' ' || (answers -> '" + std::to_string(q.id) +
                         "' ->> 'essay_answer') FROM exam_sessions WHERE id = " + std::to_string(kept)),
            "finished tersimpan");
  // The finished row kept its answers; only the written ones wait for scoring.
  EXPECT_NE(One(db_, "SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(done)), "{}");
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM pending_scorings"), 41);
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM pending_scorings WHERE session_id = " + std::to_string(done)), 0);
  auto st = batcher.stats();
  EXPECT_EQ(st.finishes, 43u);
  EXPECT_GE(st.batches, 43u / 16);

  // A second finish of the same sessions writes nothing.
  db_.Exec("DELETE FROM pending_scorings");
  finishes.resize(3);
  EXPECT_EQ(FinishAll(batcher, finishes), (std::vector<std::string>{"already", "already", "already"}));
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM pending_scorings"), 0);
}

TEST_F(ExamFinishBatch, ARefusedRowFailsOnlyItsOwnFinish) {
  auto bank = rows_.Bank();
  auto q = rows_.Add(bank, "short_answer", 1, {}, R"(["jakarta"])");
  auto schedule = rows_.Schedule();
  std::vector<std::pair<std::uint64_t, std::string>> finishes;
  for (int i = 0; i < 12; ++i)
    finishes.emplace_back(rows_.Session(schedule, rows_.Student("S" + std::to_string(i)), {q.id}), "{}");
  finishes[5].second = "{bukan json";  // the database refuses this text as jsonb

  // One writer: whatever waits while it writes goes in one batch with others.
  exam::FinishBatcher batcher(db_.shared(), 1);
  auto out = FinishAll(batcher, finishes);
  for (std::size_t k = 0; k < finishes.size(); ++k) EXPECT_EQ(out[k], k == 5 ? "error" : "written") << k;
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM exam_sessions WHERE status = 'finished'"), 11);
  EXPECT_EQ(One(db_, "SELECT status::text FROM exam_sessions WHERE id = " + std::to_string(finishes[5].first)),
            "ongoing");
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM pending_scorings"), 11);
}

}  // namespace
