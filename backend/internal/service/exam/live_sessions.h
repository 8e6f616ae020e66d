#pragma once
// The live state of running exam sessions, held in memory between answer
// syncs and written to the database by a flusher (answer_flusher.h).
//
// One LiveSession per exam session that was touched since start-up: its
// student and schedule, status, deadline, question sequence and answers in a
// compact form. A warm sync reads and changes only this; a cold one (after a
// restart, or the first sync of a session) loads it from one row.
//
// Locking:
// - Whoever changes a session (sync, finish, violations, proctor actions, the
//   draw) holds that session's lock (SessionLocks, the exam session lock every
//   writer of the session's answers shares) from its decision to its write.
// - Each LiveSession also guards its data with a small mutex of its own, held
//   only while a value is read or changed. Readers that copy (the flusher, the
//   runner payload, monitoring) take only this one, so they never wait for a
//   writer's database work and may run whether or not they hold the session
//   lock.
// - The flusher writes copies without any lock; a reset or a reopening raises
//   the row's reset_count (the generation), so a copy older than it is never
//   written over it.
//
// Durability: a change marks the session dirty; the flusher writes dirty
// sessions every EXAM_FLUSH_INTERVAL, and FlushAll writes everything before
// the pool closes. The finish writes its answers in its own transaction.
//
// Order of answers: an answer is given at (epoch, revision), compared epoch
// first (a count of changes alone is no order in time: one device may have
// changed a question more often, earlier). Each load of the runner takes a
// new epoch from the session's row (runner_epoch, raised by the load), above
// every epoch before it. A change the runner makes to a question whose
// answer it shows at (e, r) is given at (max(its load's epoch, e), r + 1 when
// that is e, else 1). So an answer given after a device saw another one
// beats it; an answer a device gave before another device's or tab's later
// load loses to every answer given from that load on (it still fills a
// question no one answered since); a device's own changes keep their order
// by the revision, so a stale retry changes nothing. The answers a restore
// writes count as given at an epoch above all before it (restored_epoch), so
// they beat every answer a device gave before it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/exam/answer_ids.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/session_locks.h"

namespace database {
class DB;
}
namespace repository::exam {
struct LiveRow;
}

namespace exam {

// Exam session statuses (participant_status).
enum class LiveStatus : std::uint8_t { kNotStarted, kOngoing, kBlocked, kFinished, kAbsent };
std::string_view StatusText(LiveStatus s);
LiveStatus StatusFromText(std::string_view s);

// One answer as a sync or finish body sends it, already checked.
struct AnswerInput {
  std::uint64_t question_id = 0;
  std::optional<std::uint64_t> option_id;
  std::optional<std::string> essay_text;
  bool is_doubtful = false;
  // When the device gave it (AnswerState::revision and ::epoch). A revision
  // of 0 means none: a client that sends none, a copy written before
  // revisions, or a question the device never changed (its runner sends 0
  // or leaves it out).
  std::uint64_t revision = 0;
  std::uint64_t epoch = 0;
};

// A question of the sequence whose answers name its option ids: a sorting
// order, or matching pairs; its stored option ids ascending.
struct KeyedQuestion {
  std::uint64_t id = 0;
  std::vector<std::uint64_t> options;
  bool matching = false;
};

// Maps the opaque option ids a runner orders back to stored ids (dropping
// those that name no option of the question), and a stored id to the
// runner's.
using SortingDecoder = std::function<std::vector<std::uint64_t>(
    std::uint64_t session_id, const std::vector<std::uint64_t>& opaque, const std::vector<std::uint64_t>& options)>;
using SortingEncoder = std::function<std::uint64_t(std::uint64_t session_id, std::uint64_t option_id)>;
struct SortingIds {
  SortingIds() = default;
  SortingIds(SortingDecoder d, SortingEncoder e = nullptr) : decode(std::move(d)), encode(std::move(e)) {}
  SortingDecoder decode;  // none: orders are kept as sent
  SortingEncoder encode;  // none: orders are handed out in stored ids
};

// An item a device sent that the session did not store as it was sent.
struct NotTaken {
  enum class Reason {
    kNewer,       // the session holds an answer given later (or at the same time, and another)
    kNewerLoad,   // the session holds an answer of a later load of the runner (a newer tab)
    kUnreadable,  // it names none of the options the question has (a question corrected meanwhile)
    kTrimmed,     // stored without the options the question no longer has
    kOutside,     // its question is not one of the session's
  };
  std::uint64_t question_id = 0;
  Reason reason = Reason::kNewer;
  // The answer the session holds now (sorting orders in the runner's ids);
  // none for a question outside the session.
  std::optional<AnswerState> held;
};
std::string_view ReasonText(NotTaken::Reason r);  // "newer", "newer_load", "unreadable", "trimmed", "outside"

// The questions of a loaded row whose answers name option ids.
std::vector<KeyedQuestion> KeyedQuestions(const repository::exam::LiveRow& row);

// A question saved while the exam runs: its options now (ascending id) and
// the options that continue one it had under a new id (moving an option
// gives it a new id: ascending id is the stored order). Every session
// holding the question takes it: the ids of its sorting or matching options,
// and its answers and the answers devices send that name an old id, which
// count as the new one.
struct QuestionChange {
  std::uint64_t question_id = 0;
  std::string type;
  std::vector<std::uint64_t> options;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> renamed;  // (old id, new id)
};

// A schedule's times as saved: every running session of it keeps its
// deadline by them.
struct ScheduleTimes {
  std::uint64_t schedule_id = 0;
  std::int64_t duration_minutes = 0;
  bool strict_end_time = false;
  std::optional<model::Time> end_datetime;
};

// The runner's deadline before extra time: start + duration, or the
// schedule's end when strict and earlier.
model::Time BaseDeadline(model::Time start, const ScheduleTimes& times);

class LiveSession {
 public:
  // Identity, fixed once loaded.
  std::uint64_t id = 0;
  std::uint64_t student_id = 0;
  std::uint64_t schedule_id = 0;
  bool has_deadline = false;  // false when the schedule is gone
  model::Time started_at{};   // the start the deadline counts from
  // A proctor reopened the session after it had ended: the device's answers
  // are taken at its finish however long ago its time ran out.
  bool reopened = false;
  // The epoch at which a restore last wrote the session (0: never): a
  // runner loaded before it loads the server's answers again, and each
  // answer loaded counts as given at this epoch at the least. Set before
  // Load.
  std::uint64_t restored_epoch = 0;

  LiveSession() = default;
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Fills the state from the stored columns.
  void Load(LiveStatus status, std::int64_t generation, std::int64_t extra_minutes, std::string_view answers_json,
            std::string_view sequence_json, std::vector<KeyedQuestion> keyed);

  LiveStatus Status() const;
  void SetStatus(LiveStatus s);
  std::int64_t Generation() const;
  void SetGeneration(std::int64_t g);

  model::Time Deadline() const;
  // The deadline before extra time (BaseDeadline); set at the load and when
  // the schedule's times change.
  void SetBaseDeadline(model::Time t);
  void AddExtraMinutes(std::int64_t minutes);
  // Whole seconds to the deadline, cut toward zero; 0 once passed.
  std::int64_t RemainingSeconds(model::Time now) const;

  // The device the session is bound to (empty: none), kept with the row's.
  std::string Device() const;
  void SetDevice(std::string device);

  // What became of the items a device sent.
  struct Taken {
    bool outside = false;        // an item names a question outside the sequence (with kRefused: nothing taken)
    std::size_t read = 0;        // items of the sequence that could be read
    std::size_t stored = 0;      // items that changed the answer held
    std::size_t unchanged = 0;   // items that differ from the answer held, which stays (unreadable ones too)
    std::size_t raised = 0;      // items that moved the answer held on in time (the same answer, given later)
    std::size_t unreadable = 0;  // items naming none of their question's options: not taken
  };
  // What items for questions outside the sequence do.
  enum class Outside {
    kSkipped,  // they are left out, the others are taken (a running session's sync)
    kRefused,  // the whole copy is refused (a copy arriving after the end)
  };

  // Takes a device's items into the answers held, each on its own: an item
  // given later (epoch, then revision, see the order above) replaces the
  // answer held and changes nothing otherwise (a stale retry, an answer
  // given before another device's or tab's later one); one given later with
  // the answer held moves the answer's time on, so that an older one
  // arriving later cannot win over it. An item without a revision (0) never
  // replaces nor erases an answer and never moves its time: it only fills a
  // question that no device ever answered (no time, no answer held), since
  // the server cannot tell whether it is newer. A taken entry holds what was
  // sent (score 0, no grading keys) and its time. Sorting orders go through
  // `ids.decode` when given; orders and matching pairs keep the options the
  // question has, and one that names none of them is not taken. Both a
  // changed entry and a raised time count as a change for the flusher
  // (Dirty, Version). With `apply` false nothing changes: the counts say
  // what would. `not_taken`, when given, names each item not stored as sent
  // with the answer held.
  Taken Take(const std::vector<AnswerInput>& items, const SortingIds& ids, Outside outside, bool apply = true,
             std::vector<NotTaken>* not_taken = nullptr);
  // A sync's items: Take with kSkipped.
  Taken Apply(const std::vector<AnswerInput>& items, const SortingIds& ids = {},
              std::vector<NotTaken>* not_taken = nullptr) {
    return Take(items, ids, Outside::kSkipped, true, not_taken);
  }
  // Whether the session's questions were drawn (its runner was loaded).
  bool Drawn() const;

  // Takes a question saved while the session holds it (see QuestionChange);
  // with `renames_only`, only its renamed ids (the loaded row shows the
  // options already). A question outside the session changes nothing.
  // Answers held that name an old id are moved to the new one and marked
  // for the flusher.
  void TakeQuestion(const QuestionChange& c, bool renames_only = false);
  // The last change of staff (LiveSessions' count) this session took, and
  // the lock under which it takes them in order.
  std::atomic<std::uint64_t> seen_changes{0};
  std::mutex catch_up_mu;

  // The sequence and the answers as the stored object, copied.
  std::vector<std::uint64_t> Sequence() const;
  AnswerMap ToAnswerMap() const;
  std::pair<std::vector<std::uint64_t>, AnswerMap> SequenceAndAnswers() const;
  // The answers as the text of the `answers` column.
  std::string AnswersJson() const;
  // How many entries the answers object holds (ToAnswerMap().size()).
  std::size_t EntryCount() const;
  // How many questions of the sequence hold an answer (a chosen option or
  // HoldsAnswerText), and how many the sequence has.
  std::pair<std::size_t, std::size_t> AnsweredOfSequence() const;

  // A value worked out from the answers (the live score), remembered with the
  // version of the answers it was worked out from and the data it used
  // (`basis`, for example the schedule's scoring pool): readers that poll
  // often recompute it only when either changed.
  std::optional<double> Remembered(const std::shared_ptr<const void>& basis) const;
  void Remember(const std::shared_ptr<const void>& basis, std::uint64_t version, double value);

  // A consistent copy for the flusher.
  struct Copy {
    LiveStatus status = LiveStatus::kOngoing;
    std::int64_t generation = 0;
    std::uint64_t version = 0;
    std::string answers;  // empty for a finished session
  };
  Copy TakeCopy() const;

  // Marks a change for the flusher.
  bool Dirty() const {
    return version_.load(std::memory_order_relaxed) != flushed_version_.load(std::memory_order_relaxed);
  }
  std::uint64_t Version() const { return version_.load(std::memory_order_relaxed); }
  // The last version written to the row.
  std::uint64_t FlushedVersion() const { return flushed_version_.load(std::memory_order_relaxed); }
  void MarkClean(std::uint64_t upto);
  // The finish: status "finished" and the answers dropped from memory (the
  // row holds them now); nothing left to write.
  void Finished(std::uint64_t written_version);

  std::atomic<std::int64_t> last_used{0};  // steady clock, seconds

  // Violation reports beyond the rate at which they are stored as rows:
  // counted here only. Read and changed under the session lock.
  std::int64_t unrecorded_violations = 0;
  std::int64_t stored_violations = 0;  // rows, as last counted

 private:
  struct Answer {
    std::uint64_t question_id = 0;
    std::uint64_t option_id = 0;  // 0: none chosen (ids start at 1)
    std::uint64_t revision = 0;
    std::uint64_t epoch = 0;
    std::string essay;
    bool has_essay = false;  // essay_answer is not null
    bool doubtful = false;
    bool kept = false;  // its stored form (score, grading keys) is in kept_
  };
  Answer* Find(std::uint64_t question_id);
  const KeyedQuestion* KeyedOf(std::uint64_t question_id) const;
  // The new id of an option the question had under `option_id` (itself when
  // not renamed).
  std::uint64_t Renamed(std::uint64_t question_id, std::uint64_t option_id) const;
  bool HasRenames(std::uint64_t question_id) const;
  // Option ids in an answer text (a list, or an object's keys) moved to
  // their new ids; true when one moved.
  bool RenameIdsIn(std::uint64_t question_id, std::string& text) const;
  // The text an item stores: sorting orders decoded, and orders and pairs
  // with the options their question has.
  IdsKept TextOf(const AnswerInput& in, const SortingIds& ids, std::optional<std::string>& text) const;
  void Replace(Answer& a, std::uint64_t option_id, std::optional<std::string> text, bool doubtful,
               std::uint64_t revision, std::uint64_t epoch);
  // An answer held as a runner is given it.
  AnswerState HeldForRunner(const Answer& a, const SortingIds& ids) const;
  AnswerMap ToAnswerMapLocked() const;
  const AnswerState* Kept(std::uint64_t question_id) const;
  std::string AnswersJsonLocked() const;

  mutable std::mutex mu_;
  LiveStatus status_ = LiveStatus::kOngoing;
  std::string device_;
  std::int64_t generation_ = 0;
  std::int64_t extra_minutes_ = 0;
  std::vector<std::uint64_t> sequence_;  // display order
  std::vector<Answer> answers_;          // one per sequence question, ascending id
  std::vector<KeyedQuestion> keyed_;     // ascending id
  struct Rename {
    std::uint64_t question_id = 0, old_id = 0, new_id = 0;
  };
  std::vector<Rename> renamed_;  // ascending (question, old id); empty unless a question was saved
  model::Time base_deadline_{};
  std::vector<std::pair<std::uint64_t, AnswerState>> kept_;     // stored forms kept since the load
  std::vector<std::pair<std::uint64_t, AnswerState>> outside_;  // stored entries outside the sequence
  std::atomic<std::uint64_t> version_{0};
  std::atomic<std::uint64_t> flushed_version_{0};
  // Remembered(): the value, its answers' version and its basis (held weakly,
  // so a replaced basis never matches again and is not kept alive).
  double remembered_ = 0;
  std::uint64_t remembered_version_ = 0;
  std::weak_ptr<const void> remembered_basis_;
};

class LiveSessions {
 public:
  LiveSessions(std::shared_ptr<database::DB> db, std::shared_ptr<SessionLocks> locks,
               model::Clock clock = model::SystemClock());
  LiveSessions(const LiveSessions&) = delete;
  LiveSessions& operator=(const LiveSessions&) = delete;

  SessionLocks& locks() { return *locks_; }
  const model::Clock& clock() const { return clock_; }

  // Under the session's lock: its live state, loaded from its row (one
  // statement) when not held yet; nullptr when no such session exists.
  // Database errors are thrown.
  std::shared_ptr<LiveSession> Acquire(const SessionLocks::Guard& guard);
  // The live state when held, else nullptr (any thread; read it through its
  // own accessors).
  std::shared_ptr<LiveSession> Peek(std::uint64_t session_id);
  // With the session's lock held: drops the live state, so the next Acquire
  // reads the row again. Whatever rewrites a session's answers or sequence
  // behind the live state (the draw, resets) does this before releasing the
  // lock.
  void Drop(std::uint64_t session_id);
  // Drops every session's live state, written or not: the rows were replaced
  // (a restore or reset, while students' exam writes are held and the
  // flusher is held). The next Acquire reads each row again.
  // Options renamed by earlier saves are forgotten with them.
  void DropAll();

  // A copy of a session's live answers, or nullopt when none are held in
  // memory (the row is then current).
  std::optional<AnswerMap> CopyAnswers(std::uint64_t session_id);

  // A question was saved (after its commit): every session holding it takes
  // it before its next use (see CatchUp).
  void ReloadQuestion(QuestionChange change);
  // A schedule's times were saved (after the commit): every held session of
  // it keeps its deadline by them at once, and one being loaded meanwhile
  // before its first use.
  void ApplyScheduleTimes(const ScheduleTimes& times);
  // Gives a session read from its row outside the registry (a copy arriving
  // after the end) the renamed ids of every question saved since the start.
  void AdoptRenames(LiveSession& s) const;

  // Moves the deadline of a held session later (extra time; the row's
  // extra_time is the caller's to write).
  void AddExtraTime(std::uint64_t session_id, std::int64_t minutes);
  // Sets a held session's status with its row (block, unblock). Finishing
  // goes through the finish, never through here.
  void SetStatus(std::uint64_t session_id, LiveStatus status);
  // Sets a held session's device binding with its row (a start binds it, a
  // proctor releases it).
  void SetDevice(std::uint64_t session_id, const std::string& device);

  // ---- the flusher's side ----

  // Sessions with unwritten changes, ascending id.
  std::vector<std::shared_ptr<LiveSession>> DirtySessions();
  // Writes the dirty sessions in batches; returns how many were written.
  // Rows that are finished or were reset since their copy was taken are left
  // alone and their copies dropped. Throws when the database is unreachable
  // (nothing is marked clean then).
  std::size_t FlushDirty();
  // Drops clean sessions unused for max_idle, and finished ones unused for
  // finished_idle.
  void Evict(std::chrono::seconds max_idle, std::chrono::seconds finished_idle);

  std::size_t size() const;

  void SetSortingIds(SortingIds ids) { sorting_ids_ = std::move(ids); }
  const SortingIds& sorting_ids() const { return sorting_ids_; }

  static constexpr std::size_t kFlushBatch = 500;

 private:
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::uint64_t, std::shared_ptr<LiveSession>> items;
  };
  static constexpr std::size_t kShards = 64;
  Shard& ShardOf(std::uint64_t id) { return shards_[id % kShards]; }
  std::shared_ptr<LiveSession> Load(std::uint64_t id);
  std::int64_t NowSteady() const;
  // Changes staff made since the session last took one (one atomic compare
  // when there are none: the sync's path).
  void CatchUp(LiveSession& s) const;
  struct Change {
    std::uint64_t version = 0;
    std::optional<QuestionChange> question;
    std::optional<ScheduleTimes> times;
  };
  void Record(Change c);
  static void Apply(LiveSession& s, const Change& c);
  // Writes one batch of copies; returns the ids the database took.
  std::vector<std::uint64_t> WriteBatch(const std::vector<std::shared_ptr<LiveSession>>& batch,
                                        std::vector<LiveSession::Copy>& copies);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<SessionLocks> locks_;
  model::Clock clock_;
  SortingIds sorting_ids_;
  std::array<Shard, kShards> shards_;
  // Questions and schedule times saved since the start, in order, each with
  // the count it raised.
  mutable std::mutex changes_mu_;
  std::vector<std::shared_ptr<const Change>> changes_;
  std::vector<std::shared_ptr<const Change>> renaming_;  // the questions among them that renamed options
  std::atomic<std::uint64_t> changes_version_{0};
};

}  // namespace exam
