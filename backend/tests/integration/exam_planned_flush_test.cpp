// A planned stop's flush (the update's emergency snapshot, a backup) writes
// every answer acknowledged before it, while students go on syncing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "internal/database/migrate.h"
#include "internal/service/exam/answer_flusher.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/session_locks.h"
#include "tests/integration/exam_answers_fixture.h"

namespace {

TEST(ExamPlannedFlush, WritesWhatWasAcknowledgedBeforeItWhileStudentsGoOnSyncing) {
  testsupport::TestDatabase db;
  database::AutoMigrate(db.db());
  db.Exec("INSERT INTO users (name, email, password_hash, role) VALUES ('Admin', 'admin@sekolah.local', 'x', 'admin')");
  examtest::Rows rows(db);
  const auto bank = rows.Bank();
  const auto essay = rows.Add(bank, "essay", 1, {});
  const auto schedule = rows.Schedule();
  const auto quiet = rows.Session(schedule, rows.Student("Tenang"), {essay.id});
  const auto busy = rows.Session(schedule, rows.Student("Sibuk"), {essay.id});

  auto live = std::make_shared<exam::LiveSessions>(db.shared(), std::make_shared<exam::SessionLocks>());
  // With a one-hour period the timed flush never runs during this test, so every answer found in
  // the table afterwards was written by FlushAll.
  exam::AnswerFlusher flusher(live, std::chrono::hours(1));  // only the planned flush writes
  std::atomic<std::uint64_t> revision{0};                    // each change newer than the last
  // Each call holds the session's lock while it acquires the live session and applies one essay
  // answer, and ++revision on the shared atomic counter numbers every change above all earlier
  // ones from either thread.
  const auto answer = [&](std::uint64_t session, const std::string& text) {
    auto guard = live->locks().Lock(session);
    auto s = live->Acquire(guard);
    ASSERT_TRUE(s);
    s->Apply({exam::AnswerInput{essay.id, std::nullopt, text, false, ++revision}});
  };
  answer(quiet, "sebelum");
  answer(busy, "ke-0");

  // One student keeps changing an answer, so some session is always unwritten.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  // sent is stored only after answer() has returned, so a value of i means the answer "ke-i" has
  // already been applied in memory.
  std::thread syncing([&] {
    for (int i = 1; !stop; ++i) {
      answer(busy, "ke-" + std::to_string(i));
      sent = i;
    }
  });
  while (sent < 10) std::this_thread::yield();
  // Captured before FlushAll starts, so every answer up to "ke-<before>" was acknowledged before
  // the flush began.
  const int before = sent;
  const bool written = flusher.FlushAll(std::chrono::seconds(20));
  // The syncing thread is stopped only after FlushAll returns, so the flush runs the whole time
  // against a session that keeps changing.
  stop = true;
  syncing.join();

  EXPECT_TRUE(written);
  const auto key = std::to_string(essay.id);
  EXPECT_EQ(rows.Answers(quiet)[key]["essay_answer"], "sebelum");
  const std::string stored = rows.Answers(busy)[key]["essay_answer"].get<std::string>();
  ASSERT_EQ(stored.rfind("ke-", 0), 0u) << stored;
  // Later answers may also have reached the row, so only a lower bound is checked: with before =
  // 12, a stored "ke-15" passes and "ke-9" fails.
  EXPECT_GE(std::stoi(stored.substr(3)), before) << "an answer acknowledged before the flush is missing";
}

}  // namespace
