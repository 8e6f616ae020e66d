#pragma once
// The classical scoring engine: scores finished exam sessions from their
// stored answers and the questions as they are stored at that moment, and
// writes the points per answer and the total back to the row.
//
// Each session's read and write form one unit: its row is locked (FOR UPDATE)
// from the read to the write, so a scoring never brings back answers that a
// reset, a grade or the finish wrote meanwhile. Many sessions may be scored in
// one transaction (the scoring pool and schedule rescoring do so); rows are
// locked in ascending id order.
//
// Lock order: the exam session lock (SessionLocks) comes before the row lock.
// Batch scoring takes no session locks; it only scores finished sessions,
// whose answers no longer live in memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/service/exam/scoring_rules.h"

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}

namespace exam {

class LiveSessions;

// How the exam runner scores a finished exam session without knowing which
// engine stands behind it.
class ScoringEngine {
 public:
  virtual ~ScoringEngine() = default;
  // Scores one session; throws on failure.
  virtual void ScoreSession(std::uint64_t session_id) = 0;
};

// Schedule-wide rescoring by item response theory, for schedules whose
// scoring system is "irt_1pl", "irt_2pl" or "irt_3pl". Returns the number of
// sessions scored (the report's participant count).
class IrtRescorer {
 public:
  virtual ~IrtRescorer() = default;
  virtual std::int64_t RescoreSchedule(std::uint64_t schedule_id) = 0;
};

// A schedule's rescoring that left sessions unscored. They stay queued in
// pending_scorings, where the scoring pool finds them (at its next pass, or at
// the server's next start after a crash); until then they keep their old
// totals.
struct RescoreIncomplete : std::runtime_error {
  RescoreIncomplete(std::int64_t asked, std::int64_t scored, std::string reason, bool unavailable);
  std::int64_t asked;   // finished sessions the rescoring was to score
  std::int64_t scored;  // scored and written
  std::int64_t failed() const { return asked - scored; }
  std::string reason;        // the first failure
  bool unavailable = false;  // the database could not be reached
};

// Whether a scoring system names an item response theory model.
bool IsIrtScoringSystem(const std::string& scoring_system);

class DefaultScoringEngine : public ScoringEngine {
 public:
  // live: when given, a session still running is scored from its live answers
  // (under its session lock) rather than from its column.
  explicit DefaultScoringEngine(std::shared_ptr<database::DB> db, std::shared_ptr<LiveSessions> live = nullptr);

  void ScoreSession(std::uint64_t session_id) override;

  // Scores one session and returns its new total. Throws service::NotFound
  // ("record not found") for a missing session; other failures are thrown as
  // they come.
  double CalculateAndSaveScore(std::uint64_t session_id);

  // Scores one session inside a transaction the caller holds (grading stores a
  // grade and rescores in one unit). `answers`, when given, replaces the
  // column's answers (the live answers of a running session). Throws
  // service::NotFound for a missing session.
  double ScoreInTransaction(pqxx::transaction_base& tx, std::uint64_t session_id, const AnswerMap* answers = nullptr);

  // Rescores every finished session of a schedule (classically, or through the
  // item response theory engine for its schedules). Returns the number scored.
  // Classically, the sessions are first queued in pending_scorings with their
  // listing, and each batch's commit takes its sessions off the queue: what a
  // crash or an outage cuts short is finished by the scoring pool, and the
  // call throws RescoreIncomplete with the counts. Throws when the sessions
  // cannot be listed (nothing is queued then). Classical batches run on up to
  // kRescoreThreads pooled connections at once.
  std::int64_t RecalculateScheduleSessions(std::uint64_t schedule_id);

  // Scores the listed sessions that are still finished, in one transaction,
  // and removes their pending-scoring rows (also for sessions no longer
  // finished or gone). Returns the ids scored. Throws when the transaction
  // fails; nothing is written then.
  std::vector<std::uint64_t> ScorePending(const std::vector<std::uint64_t>& session_ids);

  void SetIrtRescorer(std::shared_ptr<IrtRescorer> irt) { irt_ = std::move(irt); }
  database::DB& db() { return *db_; }

  static constexpr std::size_t kBatch = 64;
  // Batches of one schedule's rescoring written at the same time.
  static constexpr std::size_t kRescoreThreads = 4;

 private:
  // Scores the locked sessions of ids (finished only, when asked); returns the
  // totals by id. A session whose answers column is not a JSON object is left
  // alone, or, when strict, fails the call.
  // cache, when given, keeps the questions read for a whole run (a schedule's
  // rescoring reads each question once); questions it lacks are read and added.
  std::vector<std::pair<std::uint64_t, double>> ScoreLocked(pqxx::transaction_base& tx,
                                                            const std::vector<std::uint64_t>& ids, bool finished_only,
                                                            const AnswerMap* answers, bool strict,
                                                            QuestionMap* cache = nullptr);
  // ScorePending with a run's question cache.
  std::vector<std::uint64_t> ScorePendingCached(const std::vector<std::uint64_t>& session_ids, QuestionMap* cache);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<LiveSessions> live_;
  std::shared_ptr<IrtRescorer> irt_;
};

}  // namespace exam
