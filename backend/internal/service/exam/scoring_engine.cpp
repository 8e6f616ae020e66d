/*
 * Implements classical scoring around ScoreLocked. ScoreLocked locks the requested session rows
 * and takes answers from the column or from a caller's map. It loads the schedules' voided lists
 * and the needed questions, scores each session with ScoreAnswers and writes every total in one
 * call. ScoreInTransaction and CalculateAndSaveScore wrap it for one session; the latter holds the
 * session lock and uses live answers while the session runs. ScorePendingCached scores a batch of
 * finished sessions and clears their pending-scoring rows in the same transaction.
 * RecalculateScheduleSessions queues a schedule's finished sessions, drains them in batches across
 * threads, retries a failed batch one session at a time and reports the first failure.
 */
#include "internal/service/exam/scoring_engine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "internal/database/database.h"
#include "internal/database/unavailable.h"
#include "internal/repository/exam/scoring_repository.h"
#include "internal/service/errors.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/utils/response/response.h"

namespace exam {

namespace {

// Lower-cases ASCII only, so "IRT_2PL" matches; bytes outside A-Z are left as they are.
std::string Lower(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// The stored answers object; nullopt when the column holds something else.
std::optional<AnswerMap> ReadAnswers(const std::string& text) {
  // An empty column counts as no answers, not as malformed.
  if (text.empty()) return AnswerMap{};
  // A non-throwing parse; a JSON array or scalar is rejected like broken text.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return AnswersFromJson(j);
}

}  // namespace

// The message gives scored out of asked and their difference as failed, then the first failure's
// reason. With asked 100 and scored 97, it reports 3 failed.
RescoreIncomplete::RescoreIncomplete(std::int64_t asked_, std::int64_t scored_, std::string reason_, bool unavailable_)
    : std::runtime_error("Kalkulasi ulang belum selesai: " + std::to_string(scored_) + " dari " +
                         std::to_string(asked_) + " sesi ujian dihitung ulang, " + std::to_string(asked_ - scored_) +
                         " sesi gagal (" + reason_ +
                         "). Server menghitung ulang sesi yang gagal secara otomatis begitu database dapat dipakai; "
                         "sampai saat itu nilainya masih nilai lama."),
      asked(asked_),
      scored(scored_),
      reason(std::move(reason_)),
      unavailable(unavailable_) {}

bool IsIrtScoringSystem(const std::string& scoring_system) {
  std::string s = Lower(scoring_system);
  return s == "irt_1pl" || s == "irt_2pl" || s == "irt_3pl";
}

DefaultScoringEngine::DefaultScoringEngine(std::shared_ptr<database::DB> db, std::shared_ptr<LiveSessions> live)
    : db_(std::move(db)), live_(std::move(live)) {}

void DefaultScoringEngine::ScoreSession(std::uint64_t session_id) { CalculateAndSaveScore(session_id); }

std::vector<std::pair<std::uint64_t, double>> DefaultScoringEngine::ScoreLocked(pqxx::transaction_base& tx,
                                                                                const std::vector<std::uint64_t>& ids,
                                                                                bool finished_only,
                                                                                const AnswerMap* answers, bool strict,
                                                                                QuestionMap* cache) {
  // The rows stay locked for the rest of the transaction. An id with no row is simply absent, so a
  // missing session yields no total.
  auto rows = repository::exam::LockSessionsForScoring(tx, ids);

  struct Work {
    const repository::exam::SessionToScore* row;
    AnswerMap answers;
    std::vector<std::uint64_t> sequence;
  };
  std::vector<Work> work;
  std::set<std::uint64_t> schedule_ids, question_ids;
  for (const auto& r : rows) {
    // Pending scoring skips sessions that are no longer finished; their rows are locked but not
    // written.
    if (finished_only && r.status != "finished") continue;
    Work w{&r, {}, ParseQuestionSequence(r.question_sequence)};
    if (answers) {
      // A given map stands in for every row's answers. ScoreInTransaction, the only caller that
      // passes one, passes a single id.
      w.answers = *answers;
    } else {
      auto parsed = ReadAnswers(r.answers);
      if (!parsed) {
        if (strict)
          throw std::runtime_error("answers of exam session " + std::to_string(r.id) + " are not a JSON object");
        continue;  // left as it is; the others are scored
      }
      w.answers = std::move(*parsed);
    }
    schedule_ids.insert(r.schedule_id);
    // With no stored sequence, the answered question ids are what get scored, so only those
    // questions are loaded.
    if (w.sequence.empty()) {
      for (const auto& [qid, _] : w.answers) question_ids.insert(qid);
    } else {
      question_ids.insert(w.sequence.begin(), w.sequence.end());
    }
    work.push_back(std::move(w));
  }
  // Nothing to score means no schedule or question reads and no write.
  if (work.empty()) return {};

  auto schedules =
      repository::exam::SchedulesForScoring(tx, std::vector<std::uint64_t>(schedule_ids.begin(), schedule_ids.end()));
  QuestionMap loaded;
  // Only the questions the cache lacks are read, and they are added for the thread's later
  // batches. Each rescoring thread has its own cache.
  if (cache) {
    std::vector<std::uint64_t> missing;
    for (auto id : question_ids)
      if (!cache->count(id)) missing.push_back(id);
    if (!missing.empty()) {
      for (auto& [id, q] : repository::exam::QuestionsForScoring(tx, missing)) cache->emplace(id, std::move(q));
    }
  } else {
    loaded =
        repository::exam::QuestionsForScoring(tx, std::vector<std::uint64_t>(question_ids.begin(), question_ids.end()));
  }
  const QuestionMap& questions = cache ? *cache : loaded;
  std::map<std::uint64_t, VoidedMap> voided;
  // Each schedule's voided list is parsed once and shared by all its sessions in this call.
  for (const auto& [id, s] : schedules) voided[id] = VoidedByQuestion(ParseVoidedQuestions(s.voided_questions));
  // Used when a session's schedule row was not returned, so nothing counts as voided.
  static const VoidedMap kNone;

  std::vector<repository::exam::ScoredSession> scored;
  std::vector<std::pair<std::uint64_t, double>> totals;
  scored.reserve(work.size());
  for (auto& w : work) {
    auto v = voided.find(w.row->schedule_id);
    double total = ScoreAnswers(w.answers, w.sequence, questions, v == voided.end() ? kNone : v->second);
    // The answers are written back together with the total, and WriteScores then writes all
    // sessions at once.
    scored.push_back({w.row->id, total, DumpAnswers(w.answers)});
    totals.emplace_back(w.row->id, total);
  }
  repository::exam::WriteScores(tx, scored);
  return totals;
}

double DefaultScoringEngine::ScoreInTransaction(pqxx::transaction_base& tx, std::uint64_t session_id,
                                                const AnswerMap* answers) {
  auto totals = ScoreLocked(tx, {session_id}, false, answers, true);
  // Strict mode has already thrown for an unreadable column, and finished_only is off. An empty
  // result therefore means no such row.
  if (totals.empty()) throw service::NotFound("record not found");
  return totals.front().second;
}

double DefaultScoringEngine::CalculateAndSaveScore(std::uint64_t session_id) {
  if (live_) {
    // A running session is scored from what its student sent last.
    auto guard = live_->locks().Lock(session_id);
    // Peeking under the session lock keeps the live state from changing or finishing between the
    // read and the scoring.
    auto s = live_->Peek(session_id);
    // A session that has finished, or is not in memory, falls through to scoring from the column.
    if (s && s->Status() != LiveStatus::kFinished) {
      AnswerMap answers = s->ToAnswerMap();
      // The live copy stays: it is what the next flush writes (the points of a
      // running session are provisional until its finish).
      return db_->Tx([&](pqxx::transaction_base& tx) { return ScoreInTransaction(tx, session_id, &answers); });
    }
  }
  return db_->Tx([&](pqxx::transaction_base& tx) { return ScoreInTransaction(tx, session_id, nullptr); });
}

std::vector<std::uint64_t> DefaultScoringEngine::ScorePending(const std::vector<std::uint64_t>& session_ids) {
  return ScorePendingCached(session_ids, nullptr);
}

std::vector<std::uint64_t> DefaultScoringEngine::ScorePendingCached(const std::vector<std::uint64_t>& session_ids,
                                                                    QuestionMap* cache) {
  return db_->Tx([&](pqxx::transaction_base& tx) {
    // Non-strict and finished-only: an unreadable or unfinished session is skipped, yet its
    // pending row is still removed below.
    auto totals = ScoreLocked(tx, session_ids, true, nullptr, false, cache);
    // Removal shares the transaction with the writes, so a failed commit keeps both the old totals
    // and the queue entries.
    repository::exam::RemovePendingScorings(tx, session_ids);
    std::vector<std::uint64_t> done;
    for (const auto& [id, _] : totals) done.push_back(id);
    return done;
  });
}

std::int64_t DefaultScoringEngine::RecalculateScheduleSessions(std::uint64_t schedule_id) {
  std::vector<std::uint64_t> ids;
  bool irt = false;
  db_->Run([&](pqxx::transaction_base& tx) {
    auto schedules = repository::exam::SchedulesForScoring(tx, {schedule_id});
    auto it = schedules.find(schedule_id);
    // An IRT schedule queues nothing and skips the classical path.
    if (it != schedules.end() && IsIrtScoringSystem(it->second.scoring_system)) {
      irt = true;
      return;
    }
    // The work is recorded before it starts.
    ids = repository::exam::QueueFinishedSessionsOf(tx, schedule_id);
  });
  // With no IRT rescorer set, an IRT schedule reports 0 sessions scored.
  if (irt) return irt_ ? irt_->RescoreSchedule(schedule_id) : 0;

  // Batches of kBatch sessions, each locked, scored and written in one
  // transaction, run on up to kRescoreThreads threads at once (disjoint rows,
  // each batch locking in ascending id order, so they never wait for each
  // other): one thread's parsing and scoring overlaps another's statements.
  // Each thread reads the questions once for its whole share.
  const std::size_t batches = (ids.size() + kBatch - 1) / kBatch;
  // A shared batch counter: each fetch_add hands out the next index, so every batch goes to
  // exactly one thread.
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> count{0};
  std::mutex failure_mu;
  std::string reason;
  bool unavailable = false;
  // Keeps only the first failure's text and whether it was an outage. Later failures show only in
  // the gap between asked and scored.
  const auto note = [&](const std::exception& e) {
    std::lock_guard lock(failure_mu);
    if (!reason.empty()) return;
    reason = response::FailureText(e);
    unavailable = database::IsUnavailable(e);
  };
  auto work = [&] {
    // One question cache per thread, reused across every batch that thread takes.
    QuestionMap questions;
    for (std::size_t b = next.fetch_add(1); b < batches; b = next.fetch_add(1)) {
      const std::size_t from = b * kBatch;
      // The last batch is clipped at the end: 130 ids with kBatch 64 give batches of 64, 64 and 2.
      std::vector<std::uint64_t> batch(ids.begin() + from, ids.begin() + std::min(ids.size(), from + kBatch));
      try {
        // The count grows only by the sessions actually scored; skipped unfinished ones add
        // nothing.
        count += static_cast<std::int64_t>(ScorePendingCached(batch, &questions).size());
      } catch (const std::exception&) {
        // One session must not cost the others their scoring.
        for (std::uint64_t id : batch) {
          try {
            count += static_cast<std::int64_t>(ScorePendingCached({id}, &questions).size());
          } catch (const std::exception& e) {
            note(e);  // still queued
          }
        }
      }
    }
  };
  std::vector<std::thread> helpers;
  // No more threads than batches, and the calling thread is one of them, so helpers start at t =
  // 1. With no ids, none start.
  const std::size_t threads = std::min<std::size_t>(kRescoreThreads, batches);
  for (std::size_t t = 1; t < threads; ++t)
    helpers.emplace_back([&] {
      try {
        work();
      } catch (...) {
        // Only allocation failures reach here; their batches stay unscored.
      }
    });
  try {
    // If the caller's own share throws, the helpers are joined before rethrowing. They still
    // reference this frame's locals, and destroying a joinable std::thread terminates.
    work();
  } catch (...) {
    for (auto& h : helpers) h.join();
    throw;
  }
  for (auto& h : helpers) h.join();
  // Any recorded failure makes the call throw with the asked and scored counts.
  if (!reason.empty()) {
    throw RescoreIncomplete(static_cast<std::int64_t>(ids.size()), count.load(), reason, unavailable);
  }
  return count.load();
}

}  // namespace exam
