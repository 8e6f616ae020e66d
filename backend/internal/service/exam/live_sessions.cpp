/*
 * Keeps running exam sessions in memory so that answer syncs apply without a database write each
 * time, and writes them back in batches. A LiveSession is loaded from its row. It keeps one entry
 * per question of its sequence, sorted by id, and keeps graded entries and entries outside the
 * sequence as stored. It merges incoming copies under its mutex, ordered by (epoch, revision).
 * LiveSessions holds the loaded sessions in sharded maps, together with a versioned log of
 * question and schedule-time changes that each session replays through CatchUp before use.
 * FlushDirty writes the sessions reporting Dirty and marks each clean up to the version it copied;
 * Evict drops idle, clean sessions under their session lock.
 */
#include "internal/service/exam/live_sessions.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/database/database.h"
#include "internal/repository/exam/answers_repository.h"

namespace exam {

namespace {

// JSON string literal of a text that is valid UTF-8.
void AppendJsonString(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// True for entries the live fields cannot rebuild: a score, grading data, confidence, or an
// explicit selected id of 0, since a live option id of 0 means no selection. Load keeps such
// entries whole, and output repeats them exactly until an answer replaces them.
bool NeedsKeeping(const AnswerState& a) {
  return a.score_obtained != 0 || !a.ai_feedback.empty() || !a.matched_points.empty() || !a.missed_points.empty() ||
         !a.confidence.empty() || !a.graded_by.empty() || (a.selected_option_id && *a.selected_option_id == 0);
}

// Binary search over a vector of (id, value) pairs sorted by id. kept_ meets that order because
// Load fills it in ascending question id.
template <class V>
auto LowerById(V& v, std::uint64_t id) {
  return std::lower_bound(v.begin(), v.end(), id, [](const auto& e, std::uint64_t k) { return e.first < k; });
}

// Text the database can hold: without NUL characters.
std::string WithoutNul(std::string s) {
  // Removes every NUL byte; for example, "a\0b" becomes "ab".
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

// Whether (epoch, revision) a was given later than b.
bool Later(std::uint64_t a_epoch, std::uint64_t a_revision, std::uint64_t b_epoch, std::uint64_t b_revision) {
  // The epoch decides first, and the revision only within the same epoch. Example: (2, 1) is later
  // than (1, 99), and equal pairs are not later.
  return a_epoch != b_epoch ? a_epoch > b_epoch : a_revision > b_revision;
}

}  // namespace

// An enum value outside the listed cases falls back to "newer".
std::string_view ReasonText(NotTaken::Reason r) {
  switch (r) {
    case NotTaken::Reason::kNewer:
      return "newer";
    case NotTaken::Reason::kNewerLoad:
      return "newer_load";
    case NotTaken::Reason::kUnreadable:
      return "unreadable";
    case NotTaken::Reason::kTrimmed:
      return "trimmed";
    case NotTaken::Reason::kOutside:
      return "outside";
  }
  return "newer";
}

std::string_view StatusText(LiveStatus s) {
  switch (s) {
    case LiveStatus::kNotStarted:
      return "not_started";
    case LiveStatus::kOngoing:
      return "ongoing";
    case LiveStatus::kBlocked:
      return "blocked";
    case LiveStatus::kFinished:
      return "finished";
    case LiveStatus::kAbsent:
      return "absent";
  }
  return "ongoing";
}

// Any other text, "ongoing" and the empty string included, maps to kOngoing.
LiveStatus StatusFromText(std::string_view s) {
  if (s == "not_started") return LiveStatus::kNotStarted;
  if (s == "blocked") return LiveStatus::kBlocked;
  if (s == "finished") return LiveStatus::kFinished;
  if (s == "absent") return LiveStatus::kAbsent;
  return LiveStatus::kOngoing;
}

std::vector<KeyedQuestion> KeyedQuestions(const repository::exam::LiveRow& row) {
  std::vector<KeyedQuestion> out;
  out.reserve(row.keyed_questions.size());
  for (const auto& q : row.keyed_questions) out.push_back({q.id, q.options, q.matching});
  return out;
}

// Start plus the duration, capped at the schedule's end only when strict_end_time is set and the
// end comes earlier. Example: a start at 09:00, 90 minutes and a strict end at 10:00 give 10:00.
model::Time BaseDeadline(model::Time start, const ScheduleTimes& times) {
  model::Time base = start + std::chrono::minutes(times.duration_minutes);
  if (times.strict_end_time && times.end_datetime && *times.end_datetime < base) base = *times.end_datetime;
  return base;
}

// ---- LiveSession ----

void LiveSession::Load(LiveStatus status, std::int64_t generation, std::int64_t extra_minutes,
                       std::string_view answers_json, std::string_view sequence_json,
                       std::vector<KeyedQuestion> keyed) {
  // Every held field is reset first, so the same session object can be loaded again.
  std::lock_guard lk(mu_);
  status_ = status;
  generation_ = generation;
  extra_minutes_ = extra_minutes;
  sequence_.clear();
  answers_.clear();
  kept_.clear();
  outside_.clear();
  keyed_ = std::move(keyed);
  // A finished session holds no answers or sequence, but keyed_ has already been replaced.
  if (status == LiveStatus::kFinished) return;  // the row holds the answers

  sequence_ = ParseQuestionSequence(sequence_json);
  AnswerMap stored = ParseAnswers(answers_json);
  // One Answer per distinct sequence id, in ascending order, which Find's binary search relies on;
  // an id repeated in the sequence gets a single entry.
  std::vector<std::uint64_t> ids = sequence_;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  answers_.reserve(ids.size());
  for (std::uint64_t qid : ids) {
    Answer a;
    a.question_id = qid;
    auto it = stored.find(qid);
    if (it != stored.end()) {
      const AnswerState& st = it->second;
      // In Answer, option id 0 means nothing is selected.
      a.option_id = st.selected_option_id.value_or(0);
      a.has_essay = st.essay_answer.has_value();
      a.essay = st.essay_answer.value_or(std::string());
      a.doubtful = st.is_doubtful;
      a.revision = st.revision;
      // A restore's answers count as given when it wrote them.
      a.epoch = std::max(st.epoch, restored_epoch);
      // The Answer still carries the live fields for comparisons in Take, while kept_ holds the
      // full stored entry for output.
      if (NeedsKeeping(st)) {
        a.kept = true;
        kept_.emplace_back(qid, st);
      }
      stored.erase(it);
    }
    answers_.push_back(std::move(a));
  }
  // Stored answers to questions outside the sequence are carried along unchanged, so a write-back
  // does not lose them.
  for (auto& [qid, st] : stored) outside_.emplace_back(qid, std::move(st));
  // keyed_ is sorted by id for KeyedOf's binary search, and each option list is sorted for the
  // binary_search in TextOf.
  std::sort(keyed_.begin(), keyed_.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (auto& k : keyed_) std::sort(k.options.begin(), k.options.end());
}

LiveStatus LiveSession::Status() const {
  std::lock_guard lk(mu_);
  return status_;
}

void LiveSession::SetStatus(LiveStatus s) {
  std::lock_guard lk(mu_);
  status_ = s;
}

std::string LiveSession::Device() const {
  std::lock_guard lk(mu_);
  return device_;
}

void LiveSession::SetDevice(std::string device) {
  std::lock_guard lk(mu_);
  device_ = std::move(device);
}

std::int64_t LiveSession::Generation() const {
  std::lock_guard lk(mu_);
  return generation_;
}

void LiveSession::SetGeneration(std::int64_t g) {
  std::lock_guard lk(mu_);
  generation_ = g;
}

// The base deadline plus the accumulated extra minutes, so schedule-time changes and extra time
// combine in either order.
model::Time LiveSession::Deadline() const {
  std::lock_guard lk(mu_);
  return base_deadline_ + std::chrono::minutes(extra_minutes_);
}

void LiveSession::SetBaseDeadline(model::Time t) {
  std::lock_guard lk(mu_);
  base_deadline_ = t;
}

void LiveSession::AddExtraMinutes(std::int64_t minutes) {
  std::lock_guard lk(mu_);
  extra_minutes_ += minutes;
}

std::int64_t LiveSession::RemainingSeconds(model::Time now) const {
  // A session without a schedule has no deadline and returns 0; a deadline already passed also
  // gives 0, never a negative value.
  if (!has_deadline) return 0;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(Deadline() - now).count();
  return left > 0 ? left : 0;
}

// Binary search over answers_, which stays sorted by question id from Load onward; the callers
// shown hold mu_.
LiveSession::Answer* LiveSession::Find(std::uint64_t question_id) {
  auto it = std::lower_bound(answers_.begin(), answers_.end(), question_id,
                             [](const Answer& a, std::uint64_t k) { return a.question_id < k; });
  return (it != answers_.end() && it->question_id == question_id) ? &*it : nullptr;
}

const AnswerState* LiveSession::Kept(std::uint64_t question_id) const {
  auto it = LowerById(kept_, question_id);
  return (it != kept_.end() && it->first == question_id) ? &it->second : nullptr;
}

const KeyedQuestion* LiveSession::KeyedOf(std::uint64_t question_id) const {
  auto k = std::lower_bound(keyed_.begin(), keyed_.end(), question_id,
                            [](const KeyedQuestion& q, std::uint64_t id) { return q.id < id; });
  return (k != keyed_.end() && k->id == question_id) ? &*k : nullptr;
}

bool LiveSession::HasRenames(std::uint64_t question_id) const {
  auto it = std::lower_bound(renamed_.begin(), renamed_.end(), question_id,
                             [](const Rename& r, std::uint64_t q) { return r.question_id < q; });
  return it != renamed_.end() && it->question_id == question_id;
}

// Maps an option id through renamed_, which is sorted by (question, old id). Ids without a rename,
// and 0 (no selection), come back unchanged. TakeQuestion chains renames, so one lookup gives the
// final id.
std::uint64_t LiveSession::Renamed(std::uint64_t question_id, std::uint64_t option_id) const {
  if (renamed_.empty() || option_id == 0) return option_id;
  auto it = std::lower_bound(renamed_.begin(), renamed_.end(), std::make_pair(question_id, option_id),
                             [](const Rename& r, const std::pair<std::uint64_t, std::uint64_t>& k) {
                               return std::make_pair(r.question_id, r.old_id) < k;
                             });
  return (it != renamed_.end() && it->question_id == question_id && it->old_id == option_id) ? it->new_id : option_id;
}

// Rewrites the ids in a JSON answer text: unsigned elements of an array, or object keys that parse
// as ids. The text is serialized again only when something moved, so an untouched answer keeps its
// exact bytes. Text that does not parse is neither an array nor an object and stays as it is.
bool LiveSession::RenameIdsIn(std::uint64_t question_id, std::string& text) const {
  if (!HasRenames(question_id)) return false;
  auto j = nlohmann::json::parse(text, nullptr, false);
  bool moved = false;
  if (j.is_array()) {
    for (auto& e : j) {
      if (!e.is_number_unsigned()) continue;
      const std::uint64_t to = Renamed(question_id, e.get<std::uint64_t>());
      if (to != e.get<std::uint64_t>()) {
        e = to;
        moved = true;
      }
    }
  } else if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      const auto from = ParseIdKey(it.key());
      const std::uint64_t to = from ? Renamed(question_id, *from) : 0;
      if (!from || to == *from) {
        out[it.key()] = it.value();
        continue;
      }
      // Example: with 4 renamed to 9, {"4":"a","9":"b"} becomes {"9":"b"}, because the entry
      // already under 9 wins.
      moved = true;
      // An entry the answer gives under the new id already stands.
      if (!j.contains(std::to_string(to))) out[std::to_string(to)] = it.value();
    }
    if (moved) j = std::move(out);
  }
  if (moved) text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return moved;
}

// Produces the text to store for one input and reports whether all, some or none of its ids
// survived. Plain text is only stripped of NUL bytes and renamed. Matching answers keep only the
// pairs the question knows. Sorting answers, when a decoder is given, have their opaque ids turned
// into real ones.
IdsKept LiveSession::TextOf(const AnswerInput& in, const SortingIds& ids, std::optional<std::string>& text) const {
  text.reset();
  if (in.essay_text) text = WithoutNul(*in.essay_text);
  const KeyedQuestion* k = text ? KeyedOf(in.question_id) : nullptr;
  const bool sorting_ids = k && !k->matching && ids.decode;
  // A page loaded before a teacher saved the question names options it
  // moved by their old ids: they count as the new ones.
  if (text && !sorting_ids) RenameIdsIn(in.question_id, *text);
  if (!k) return IdsKept::kAll;
  if (k->matching) return KeepKnownPairs(*text, k->options);
  if (!ids.decode) return IdsKept::kAll;
  // The runner orders opaque ids; the stored answer keeps the real ones. Ids
  // the question does not have (options a teacher replaced meanwhile, ids
  // the runner was never given) are left out.
  auto opaque = IdList(*text);
  // If IdList yields nothing, the item counts as unreadable.
  if (!opaque) return IdsKept::kNone;
  // Old ids of renamed options are added to the known ids, so the decoder still resolves ids a
  // page received before the rename; the list is sorted again after the append.
  std::vector<std::uint64_t> known = k->options;
  if (HasRenames(in.question_id)) {
    for (const auto& r : renamed_)
      if (r.question_id == in.question_id) known.push_back(r.old_id);
    std::sort(known.begin(), known.end());
  }
  std::vector<std::uint64_t> real = ids.decode(id, *opaque, known);
  // The known list grew only if old ids were added. In that case the decoded ids are mapped to
  // current ones, and ids no longer among the options, as well as repeats, are dropped. Example:
  // decoded [4, 9] with 4 renamed to 9 becomes [9].
  if (known.size() != k->options.size()) {
    // Old ids to new ones, each option once.
    std::vector<std::uint64_t> seen;
    std::vector<std::uint64_t> out;
    for (auto r : real) {
      const std::uint64_t to = Renamed(in.question_id, r);
      if (!std::binary_search(k->options.begin(), k->options.end(), to)) continue;
      if (std::find(seen.begin(), seen.end(), to) != seen.end()) continue;
      seen.push_back(to);
      out.push_back(to);
    }
    real = std::move(out);
  }
  // kAll when every opaque id survived, kSome when some were dropped, and kNone when none remain.
  text = nlohmann::json(real).dump();
  if (real.size() == opaque->size()) return IdsKept::kAll;
  return real.empty() ? IdsKept::kNone : IdsKept::kSome;
}

void LiveSession::Replace(Answer& a, std::uint64_t option_id, std::optional<std::string> text, bool doubtful,
                          std::uint64_t revision, std::uint64_t epoch) {
  // A kept entry is first removed from kept_, so its stored grading no longer overrides the new
  // answer in the output.
  if (a.kept) {
    auto it = LowerById(kept_, a.question_id);
    if (it != kept_.end() && it->first == a.question_id) kept_.erase(it);
    a.kept = false;
  }
  a.option_id = option_id;
  a.has_essay = text.has_value();
  a.essay = text ? std::move(*text) : std::string();
  a.doubtful = doubtful;
  a.revision = revision;
  a.epoch = epoch;
}

// The held answer as the runner sees it, used in NotTaken reports. Sorting and matching texts go
// through RunnerAnswerText, with the encoder (if any) bound to this session's id.
AnswerState LiveSession::HeldForRunner(const Answer& a, const SortingIds& ids) const {
  AnswerState s;
  if (a.option_id) s.selected_option_id = a.option_id;
  if (a.has_essay) {
    s.essay_answer = a.essay;
    if (const KeyedQuestion* k = KeyedOf(a.question_id)) {
      const std::uint64_t session = id;
      std::function<std::uint64_t(std::uint64_t)> encode;
      if (ids.encode) encode = [&](std::uint64_t option) { return ids.encode(session, option); };
      s.essay_answer = RunnerAnswerText(k->matching ? "matching" : "sorting", a.essay, k->options, encode);
    }
  }
  s.is_doubtful = a.doubtful;
  s.revision = a.revision;
  s.epoch = a.epoch;
  return s;
}

// Merges a batch from the runner; with apply false it only counts what would happen. The counters
// are read, stored, raised, unchanged and unreadable. not_taken, when given, collects the
// questions that were skipped or trimmed, together with the answer held for each.
LiveSession::Taken LiveSession::Take(const std::vector<AnswerInput>& items, const SortingIds& ids, Outside outside,
                                     bool apply, std::vector<NotTaken>* not_taken) {
  Taken out;
  std::lock_guard lk(mu_);
  // A copy arriving after the end is taken whole or not at all: a question
  // outside the session refuses it before anything changes.
  if (outside == Outside::kRefused) {
    for (const auto& in : items) {
      if (!Find(in.question_id)) {
        out.outside = true;
        return out;
      }
    }
  }
  auto name = [&](std::uint64_t qid, NotTaken::Reason reason, const Answer* held) {
    if (!not_taken) return;
    not_taken->push_back({qid, reason, held ? std::optional<AnswerState>(HeldForRunner(*held, ids)) : std::nullopt});
  };
  for (const auto& in : items) {
    Answer* a = Find(in.question_id);
    if (!a) {
      name(in.question_id, NotTaken::Reason::kOutside, nullptr);  // not a question of this session's sequence
      continue;
    }
    std::optional<std::string> text;
    const IdsKept kept = TextOf(in, ids, text);
    if (kept == IdsKept::kNone) {
      // One item the question can no longer read costs the others nothing.
      ++out.unreadable;
      ++out.unchanged;
      name(in.question_id, NotTaken::Reason::kUnreadable, a);
      continue;
    }
    ++out.read;
    // Option ids from a page loaded before a rename are mapped to the current ones before any
    // comparison.
    const std::uint64_t option_id = Renamed(in.question_id, in.option_id.value_or(0));
    const bool same_answer =
        a->option_id == option_id && a->has_essay == text.has_value() && (!text || a->essay == *text);
    // The runner sends its whole copy again and again: an entry that says
    // what the session already holds changes nothing (a stored entry with a
    // score or grading keys is replaced, as a save replaces it).
    const bool same = same_answer && a->doubtful == in.is_doubtful && !a->kept;
    const bool trimmed = kept == IdsKept::kSome;
    if (in.revision == 0) {
      // Undated (a copy written before revisions, a question the device
      // never changed): it may be older than anything the server took, so it
      // only fills a question no device has answered and never erases one.
      const bool gives = option_id != 0 || (text && HoldsAnswerText(*text));
      const bool holds = a->option_id != 0 || (a->has_essay && HoldsAnswerText(a->essay));
      // An undated entry that gives no answer, or repeats the held one exactly, is passed over
      // without a report.
      if (!gives || same) continue;
      // Any sign of an earlier answer (an answer held, a revision or an epoch) makes the undated
      // entry lose; it is reported as newer only when its answer differs.
      if (holds || a->revision != 0 || a->epoch != 0) {
        if (!same_answer) {
          ++out.unchanged;
          name(in.question_id, NotTaken::Reason::kNewer, a);
        }
        continue;
      }
      ++out.stored;
      // Stored undated, with revision and epoch 0, so any later dated change still wins over it.
      if (apply) Replace(*a, option_id, std::move(text), in.is_doubtful, 0, 0);
      if (trimmed) name(in.question_id, NotTaken::Reason::kTrimmed, a);
      continue;
    }
    // Example: with (epoch 2, revision 5) held, inputs (2, 5) and (1, 9) are not later and are
    // skipped, while (2, 6) and (3, 1) are taken.
    if (!Later(in.epoch, in.revision, a->epoch, a->revision)) {
      // An older change of this device (a retry overtaken by a later one),
      // one given before a later load's, or one the server holds already.
      if (!same_answer || a->doubtful != in.is_doubtful) {
        ++out.unchanged;
        name(in.question_id, NotTaken::Reason::kNewer, a);
      }
      continue;
    }
    if (same) {
      // A later change back to the answer held: its time is written too, so
      // the change it replaced can never come back as a late retry.
      ++out.raised;
      if (apply) {
        a->revision = in.revision;
        a->epoch = in.epoch;
      }
    } else {
      ++out.stored;
      if (apply) Replace(*a, option_id, std::move(text), in.is_doubtful, in.revision, in.epoch);
    }
    if (trimmed) name(in.question_id, NotTaken::Reason::kTrimmed, a);
  }
  // The version rises once per batch that changed something. TakeCopy records it, and MarkClean
  // later advances the flushed version up to it. With apply false nothing moves.
  if (apply && (out.stored || out.raised)) version_.fetch_add(1, std::memory_order_relaxed);
  return out;
}

bool LiveSession::Drawn() const {
  std::lock_guard lk(mu_);
  return !sequence_.empty();
}

// Applies a saved question change. Unless renames_only, the keyed entry is refreshed: sorting and
// matching types get their sorted options, and any other type loses its entry. The option renames
// are then recorded, and the held answer, including any kept entry, is moved to the new ids.
void LiveSession::TakeQuestion(const QuestionChange& c, bool renames_only) {
  std::lock_guard lk(mu_);
  Answer* a = Find(c.question_id);
  if (!a) return;  // not a question of this session (or the session ended)
  if (!renames_only) {
    auto k = std::lower_bound(keyed_.begin(), keyed_.end(), c.question_id,
                              [](const KeyedQuestion& q, std::uint64_t id) { return q.id < id; });
    const bool has = k != keyed_.end() && k->id == c.question_id;
    if (c.type == "sorting" || c.type == "matching") {
      KeyedQuestion now{c.question_id, c.options, c.type == "matching"};
      std::sort(now.options.begin(), now.options.end());
      if (has)
        *k = std::move(now);
      else
        keyed_.insert(k, std::move(now));
    } else if (has) {
      keyed_.erase(k);
    }
  }
  if (c.renamed.empty()) return;
  for (const auto& [from, to] : c.renamed) {
    // An option moved twice: its first id leads to the last.
    for (auto& r : renamed_)
      if (r.question_id == c.question_id && r.new_id == from) r.new_id = to;
    // Example: with 4→9 recorded earlier, a new 9→12 turns 4→9 into 4→12 in the loop above and
    // adds 9→12, so Renamed(4) gives 12 in one step.
    Rename r{c.question_id, from, to};
    auto at = std::lower_bound(renamed_.begin(), renamed_.end(), r, [](const Rename& x, const Rename& y) {
      return std::make_pair(x.question_id, x.old_id) < std::make_pair(y.question_id, y.old_id);
    });
    // A repeated old id overwrites its target instead of adding a second entry, which keeps
    // renamed_ unique and sorted by (question, old id).
    if (at != renamed_.end() && at->question_id == r.question_id && at->old_id == r.old_id)
      at->new_id = to;
    else
      renamed_.insert(at, r);
  }
  // The answer held names the options by their new ids too.
  bool moved = false;
  const std::uint64_t option = Renamed(a->question_id, a->option_id);
  if (option != a->option_id) {
    a->option_id = option;
    moved = true;
  }
  if (a->has_essay) moved = RenameIdsIn(a->question_id, a->essay) || moved;
  if (a->kept) {
    auto it = LowerById(kept_, a->question_id);
    if (it != kept_.end() && it->first == a->question_id) {
      AnswerState& st = it->second;
      if (st.selected_option_id) st.selected_option_id = Renamed(a->question_id, *st.selected_option_id);
      if (st.essay_answer) RenameIdsIn(a->question_id, *st.essay_answer);
    }
  }
  // The version rises only when the live answer's option or text changed.
  if (moved) version_.fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::uint64_t> LiveSession::Sequence() const {
  std::lock_guard lk(mu_);
  return sequence_;
}

AnswerMap LiveSession::ToAnswerMap() const {
  std::lock_guard lk(mu_);
  return ToAnswerMapLocked();
}

std::pair<std::vector<std::uint64_t>, AnswerMap> LiveSession::SequenceAndAnswers() const {
  std::lock_guard lk(mu_);
  return {sequence_, ToAnswerMapLocked()};
}

// Outside entries come first, then the sequence entries. A kept entry is returned as stored; the
// others are rebuilt from the live fields, with option 0 and no essay left unset.
AnswerMap LiveSession::ToAnswerMapLocked() const {
  AnswerMap out;
  for (const auto& [qid, a] : outside_) out[qid] = a;
  for (const auto& a : answers_) {
    if (a.kept) {
      if (const AnswerState* k = Kept(a.question_id)) {
        out[a.question_id] = *k;
        continue;
      }
    }
    AnswerState s;
    if (a.option_id) s.selected_option_id = a.option_id;
    if (a.has_essay) s.essay_answer = a.essay;
    s.is_doubtful = a.doubtful;
    s.revision = a.revision;
    s.epoch = a.epoch;
    out[a.question_id] = std::move(s);
  }
  return out;
}

std::string LiveSession::AnswersJson() const {
  std::lock_guard lk(mu_);
  return AnswersJsonLocked();
}

// Writes the answers JSON by hand. The reserve estimate is 64 bytes, plus 96 per entry, plus the
// total essay length. Outside entries whose id is below each sequence id are emitted first;
// whatever remains follows at the end.
std::string LiveSession::AnswersJsonLocked() const {
  std::string out;
  std::size_t text = 0;
  for (const auto& a : answers_) text += a.essay.size();
  out.reserve(64 + answers_.size() * 96 + text);
  out.push_back('{');
  bool first = true;
  auto key = [&](std::uint64_t qid) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += std::to_string(qid);
    out += "\":";
  };
  auto stored = [&](std::uint64_t qid, const AnswerState& s) {
    key(qid);
    out += AnswerStateToJson(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Entries of the sequence and the ones kept from outside it, ascending id.
  auto o = outside_.begin();
  for (const auto& a : answers_) {
    for (; o != outside_.end() && o->first < a.question_id; ++o) stored(o->first, o->second);
    if (a.kept) {
      if (const AnswerState* k = Kept(a.question_id)) {
        stored(a.question_id, *k);
        continue;
      }
    }
    key(a.question_id);
    out += "{\"selected_option_id\":";
    if (a.option_id)
      out += std::to_string(a.option_id);
    else
      out += "null";
    out += ",\"essay_answer\":";
    if (a.has_essay)
      AppendJsonString(out, a.essay);
    else
      out += "null";
    out += a.doubtful ? ",\"is_doubtful\":true" : ",\"is_doubtful\":false";
    out += ",\"score_obtained\":0";
    // Live entries never carry a score, so 0 is written; revision and epoch are left out when they
    // are 0.
    if (a.revision) {
      out += ",\"revision\":";
      out += std::to_string(a.revision);
    }
    if (a.epoch) {
      out += ",\"epoch\":";
      out += std::to_string(a.epoch);
    }
    out.push_back('}');
  }
  for (; o != outside_.end(); ++o) stored(o->first, o->second);
  out.push_back('}');
  return out;
}

std::size_t LiveSession::EntryCount() const {
  std::lock_guard lk(mu_);
  return answers_.size() + outside_.size();
}

// Counts the entries with a selected option, or with essay text that HoldsAnswerText accepts,
// against the sequence length. A duplicated sequence id counts twice in the length but is a single
// entry in answers_.
std::pair<std::size_t, std::size_t> LiveSession::AnsweredOfSequence() const {
  std::lock_guard lk(mu_);
  std::size_t answered = 0;
  for (const auto& a : answers_)
    if (a.option_id != 0 || (a.has_essay && HoldsAnswerText(a.essay))) ++answered;
  return {answered, sequence_.size()};
}

// Returns the cached value only for the same basis object (owner comparison both ways, not
// expired) and an unchanged version. Any change that raises version_ makes the cache miss.
std::optional<double> LiveSession::Remembered(const std::shared_ptr<const void>& basis) const {
  if (!basis) return std::nullopt;
  std::lock_guard lk(mu_);
  const bool same_basis =
      !remembered_basis_.owner_before(basis) && !basis.owner_before(remembered_basis_) && !remembered_basis_.expired();
  if (!same_basis || remembered_version_ != version_.load(std::memory_order_relaxed)) return std::nullopt;
  return remembered_;
}

void LiveSession::Remember(const std::shared_ptr<const void>& basis, std::uint64_t version, double value) {
  std::lock_guard lk(mu_);
  remembered_ = value;
  remembered_version_ = version;
  remembered_basis_ = basis;
}

// Status, generation, version and answers are read under one lock, so the version recorded matches
// the answers written; a finished session carries no answers.
LiveSession::Copy LiveSession::TakeCopy() const {
  std::lock_guard lk(mu_);
  Copy c;
  c.status = status_;
  c.generation = generation_;
  c.version = version_.load(std::memory_order_relaxed);
  if (status_ != LiveStatus::kFinished) c.answers = AnswersJsonLocked();
  return c;
}

// Lock-free monotone maximum: flushed_version_ only rises, so a slow flush marking an older
// version cannot undo a newer mark. On failure, compare_exchange_weak reloads cur, and the loop
// stops once cur is at least upto.
void LiveSession::MarkClean(std::uint64_t upto) {
  std::uint64_t cur = flushed_version_.load(std::memory_order_relaxed);
  while (cur < upto && !flushed_version_.compare_exchange_weak(cur, upto, std::memory_order_relaxed)) {
  }
}

// Swapping with empty containers releases their capacity as well as their contents; the session is
// then marked clean up to the version the finish wrote.
void LiveSession::Finished(std::uint64_t written_version) {
  {
    std::lock_guard lk(mu_);
    status_ = LiveStatus::kFinished;
    std::vector<Answer>().swap(answers_);
    std::vector<std::uint64_t>().swap(sequence_);
    std::vector<KeyedQuestion>().swap(keyed_);
    std::vector<Rename>().swap(renamed_);
    decltype(kept_)().swap(kept_);
    decltype(outside_)().swap(outside_);
  }
  MarkClean(written_version);
}

// ---- LiveSessions ----

LiveSessions::LiveSessions(std::shared_ptr<database::DB> db, std::shared_ptr<SessionLocks> locks, model::Clock clock)
    : db_(std::move(db)), locks_(std::move(locks)), clock_(std::move(clock)) {}

// Idle times use steady-clock seconds, which wall-clock adjustments do not affect.
std::int64_t LiveSessions::NowSteady() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<LiveSession> LiveSessions::Load(std::uint64_t id) {
  // Changes saved after this count may be missing from the row read below:
  // the session takes them before its first use (CatchUp).
  const std::uint64_t seen = changes_version_.load(std::memory_order_acquire);
  auto row = db_->Run([&](pqxx::transaction_base& tx) { return repository::exam::LoadLiveRow(tx, id); });
  if (!row) return nullptr;
  auto s = std::make_shared<LiveSession>();
  s->id = row->id;
  s->student_id = row->student_id;
  s->schedule_id = row->schedule_id;
  // A row without started_at takes the current time as its start.
  s->started_at = row->started_at.value_or(clock_());
  if (row->has_schedule) {
    // The deadline of the runner payload; extra minutes come on top of it.
    s->has_deadline = true;
    s->SetBaseDeadline(BaseDeadline(s->started_at, ScheduleTimes{row->schedule_id, row->duration_minutes,
                                                                 row->strict_end_time, row->end_datetime}));
  }
  // restored_epoch is set before s->Load, which reads it.
  s->reopened = row->exit_mode == "reopened";
  s->restored_epoch = row->restored_epoch;
  s->SetDevice(row->device_id);
  s->Load(StatusFromText(row->status), row->reset_count, row->extra_time, row->answers, row->question_sequence,
          KeyedQuestions(*row));
  // Renames recorded before this load are applied with renames_only, because the stored answers
  // may still use old option ids while the keyed questions from the row are current.
  AdoptRenames(*s);
  // seen was read before the row, so changes saved while the row was being read are replayed on
  // the next CatchUp.
  s->seen_changes.store(seen, std::memory_order_relaxed);
  s->last_used.store(NowSteady(), std::memory_order_relaxed);
  return s;
}

// A schedule-time change touches only sessions of that schedule that have a deadline.
void LiveSessions::Apply(LiveSession& s, const Change& c) {
  if (c.question) s.TakeQuestion(*c.question);
  if (c.times && c.times->schedule_id == s.schedule_id && s.has_deadline)
    s.SetBaseDeadline(BaseDeadline(s.started_at, *c.times));
}

void LiveSessions::CatchUp(LiveSession& s) const {
  // Fast path without any lock when nothing was logged after seen_changes.
  if (s.seen_changes.load(std::memory_order_acquire) >= changes_version_.load(std::memory_order_acquire)) return;
  // One thread at a time takes a session's changes, in the order saved.
  std::lock_guard order(s.catch_up_mu);
  // seen is read again under catch_up_mu, so a second thread arriving here cannot apply the same
  // entries twice.
  const std::uint64_t seen = s.seen_changes.load(std::memory_order_acquire);
  std::vector<std::shared_ptr<const Change>> todo;
  {
    std::lock_guard lk(changes_mu_);
    // changes_ is in ascending version order; upper_bound finds the first entry after seen. The
    // entries are copied out under changes_mu_ and applied after it is released.
    auto from = std::upper_bound(changes_.begin(), changes_.end(), seen,
                                 [](std::uint64_t v, const auto& c) { return v < c->version; });
    todo.assign(from, changes_.end());
  }
  for (const auto& c : todo) Apply(s, *c);
  if (!todo.empty()) s.seen_changes.store(todo.back()->version, std::memory_order_release);
}

// Replays every recorded rename on a newly loaded session; the list is copied under changes_mu_
// and applied outside it.
void LiveSessions::AdoptRenames(LiveSession& s) const {
  std::vector<std::shared_ptr<const Change>> all;
  {
    std::lock_guard lk(changes_mu_);
    if (renaming_.empty()) return;
    all = renaming_;
  }
  for (const auto& c : all) s.TakeQuestion(*c->question, true);
}

// Changes are numbered 1, 2, 3… under changes_mu_. The release store publishes a version only
// after its entry is in changes_, pairing with the acquire loads in CatchUp and Load. Changes
// carrying renames also go to renaming_, for sessions loaded later.
void LiveSessions::Record(Change c) {
  std::lock_guard lk(changes_mu_);
  c.version = changes_version_.load(std::memory_order_relaxed) + 1;
  changes_.push_back(std::make_shared<const Change>(std::move(c)));
  if (changes_.back()->question && !changes_.back()->question->renamed.empty()) renaming_.push_back(changes_.back());
  changes_version_.store(changes_.back()->version, std::memory_order_release);
}

void LiveSessions::ReloadQuestion(QuestionChange change) {
  Change c;
  c.question = std::move(change);
  Record(std::move(c));
}

void LiveSessions::ApplyScheduleTimes(const ScheduleTimes& times) {
  Change c;
  c.times = times;
  Record(std::move(c));
  // Held sessions of the schedule at once (monitoring reads the deadline
  // without using the session); the others as they are next used.
  std::vector<std::shared_ptr<LiveSession>> held;
  for (auto& sh : shards_) {
    std::lock_guard lk(sh.mu);
    for (const auto& [_, s] : sh.items)
      if (s->schedule_id == times.schedule_id) held.push_back(s);
  }
  // The sessions were collected under the shard locks and are caught up after those locks are
  // released.
  for (const auto& s : held) CatchUp(*s);
}

// The caller already holds the session lock, shown by the guard. A missing session is loaded
// outside the shard lock and inserted once Load returns.
std::shared_ptr<LiveSession> LiveSessions::Acquire(const SessionLocks::Guard& guard) {
  const std::uint64_t id = guard.id();
  Shard& sh = ShardOf(id);
  std::shared_ptr<LiveSession> s;
  {
    std::lock_guard lk(sh.mu);
    auto it = sh.items.find(id);
    if (it != sh.items.end()) {
      s = it->second;
      s->last_used.store(NowSteady(), std::memory_order_relaxed);
    }
  }
  if (!s) {
    s = Load(id);
    // A missing row returns nullptr and caches nothing.
    if (!s) return nullptr;
    std::lock_guard lk(sh.mu);
    sh.items[id] = s;
  }
  CatchUp(*s);
  return s;
}

// Returns only sessions already held and never loads one. last_used is not updated, so peeking
// does not delay eviction; the session is caught up with logged changes before it is returned.
std::shared_ptr<LiveSession> LiveSessions::Peek(std::uint64_t session_id) {
  std::shared_ptr<LiveSession> s;
  {
    Shard& sh = ShardOf(session_id);
    std::lock_guard lk(sh.mu);
    auto it = sh.items.find(session_id);
    if (it == sh.items.end()) return nullptr;
    s = it->second;
  }
  CatchUp(*s);
  return s;
}

void LiveSessions::Drop(std::uint64_t session_id) {
  Shard& sh = ShardOf(session_id);
  std::lock_guard lk(sh.mu);
  sh.items.erase(session_id);
}

void LiveSessions::DropAll() {
  for (auto& sh : shards_) {
    std::lock_guard lk(sh.mu);
    sh.items.clear();
  }
  // The questions came back as they were stored (a restore may bring back
  // an option under an id it had before a save): no id counts as another.
  std::lock_guard lk(changes_mu_);
  renaming_.clear();
}

// nullopt when the session is not held or is finished, because a finished session keeps no
// answers.
std::optional<AnswerMap> LiveSessions::CopyAnswers(std::uint64_t session_id) {
  auto s = Peek(session_id);
  if (!s || s->Status() == LiveStatus::kFinished) return std::nullopt;
  return s->ToAnswerMap();
}

void LiveSessions::AddExtraTime(std::uint64_t session_id, std::int64_t minutes) {
  if (auto s = Peek(session_id)) s->AddExtraMinutes(minutes);
}

void LiveSessions::SetStatus(std::uint64_t session_id, LiveStatus status) {
  if (auto s = Peek(session_id)) s->SetStatus(status);
}

void LiveSessions::SetDevice(std::uint64_t session_id, const std::string& device) {
  if (auto s = Peek(session_id)) s->SetDevice(device);
}

std::size_t LiveSessions::size() const {
  std::size_t n = 0;
  for (const auto& sh : shards_) {
    std::lock_guard lk(sh.mu);
    n += sh.items.size();
  }
  return n;
}

// Sorted by id, so the flush batches take their rows in id order.
std::vector<std::shared_ptr<LiveSession>> LiveSessions::DirtySessions() {
  std::vector<std::shared_ptr<LiveSession>> out;
  for (auto& sh : shards_) {
    std::lock_guard lk(sh.mu);
    for (const auto& [_, s] : sh.items)
      if (s->Dirty()) out.push_back(s);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
  return out;
}

// Copies are taken before the write, so each session can later be marked clean only up to what was
// written. A finished session gets a copy but no row. Returns the ids the repository reports as
// written.
std::vector<std::uint64_t> LiveSessions::WriteBatch(const std::vector<std::shared_ptr<LiveSession>>& batch,
                                                    std::vector<LiveSession::Copy>& copies) {
  copies.clear();
  std::vector<repository::exam::AnswersToFlush> items;
  items.reserve(batch.size());
  for (const auto& s : batch) {
    copies.push_back(s->TakeCopy());
    const auto& c = copies.back();
    if (c.status == LiveStatus::kFinished) continue;  // the finish wrote its answers
    items.push_back({s->id, c.generation, c.answers});
  }
  return db_->Tx([&](pqxx::transaction_base& tx) { return repository::exam::FlushAnswers(tx, items); });
}

// Writes in batches of kFlushBatch. A broken connection propagates and leaves every session dirty.
// Any other error rewrites the batch one session at a time, so only the sessions refused stay
// dirty. Returns the number of rows written.
std::size_t LiveSessions::FlushDirty() {
  auto dirty = DirtySessions();
  std::size_t written_total = 0;
  for (std::size_t from = 0; from < dirty.size(); from += kFlushBatch) {
    std::vector<std::shared_ptr<LiveSession>> batch(dirty.begin() + from,
                                                    dirty.begin() + std::min(dirty.size(), from + kFlushBatch));
    std::vector<LiveSession::Copy> copies;
    // attempted[i] becomes false when that session's own single write threw; such a session is
    // left dirty for a later flush.
    std::vector<bool> attempted(batch.size(), true);
    std::vector<std::uint64_t> written;
    try {
      written = WriteBatch(batch, copies);
    } catch (const pqxx::broken_connection&) {
      throw;  // the database is away: everything stays dirty
    } catch (const std::exception&) {
      // One row the database refuses must not hold back the others: write
      // them one by one; a refused one stays dirty.
      written.clear();
      // Reset so that each index holds only the copy from its own single write.
      copies.assign(batch.size(), LiveSession::Copy{});
      for (std::size_t i = 0; i < batch.size(); ++i) {
        std::vector<LiveSession::Copy> one;
        try {
          auto w = WriteBatch({batch[i]}, one);
          written.insert(written.end(), w.begin(), w.end());
          copies[i] = std::move(one[0]);
        } catch (const pqxx::broken_connection&) {
          throw;
        } catch (const std::exception&) {
          attempted[i] = false;
        }
      }
    }
    std::sort(written.begin(), written.end());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto& s = batch[i];
      if (!attempted[i]) continue;
      // A finished copy needed no row, and a written id is clean up to the copied version; answers
      // taken after the copy keep the session dirty.
      if (copies[i].status == LiveStatus::kFinished || std::binary_search(written.begin(), written.end(), s->id)) {
        s->MarkClean(copies[i].version);
        if (copies[i].status != LiveStatus::kFinished) ++written_total;
        continue;
      }
      // Not taken: the row is finished, gone, or its generation moved on.
      auto guard = locks_->Lock(s->id);
      if (Peek(s->id) != s) continue;  // dropped or replaced meanwhile
      auto state = db_->Run([&](pqxx::transaction_base& tx) { return repository::exam::FindRowState(tx, s->id); });
      // A missing or finished row means the live copy has no row to write to, so the copy is
      // dropped.
      if (!state || state->status == "finished") {
        Drop(s->id);
      } else if (state->reset_count != s->Generation()) {
        // Raised by something that left this copy in place (whatever wipes
        // answers drops the copy first): adopt it; the next flush writes it.
        s->SetGeneration(state->reset_count);
      }
    }
  }
  return written_total;
}

// Runs in two passes. The first finds candidates under the shard locks only, with finished
// sessions using their own idle limit. The second re-checks each candidate under its session lock
// and drops it only if it is still held and clean.
void LiveSessions::Evict(std::chrono::seconds max_idle, std::chrono::seconds finished_idle) {
  const std::int64_t now = NowSteady();
  std::vector<std::uint64_t> candidates;
  for (auto& sh : shards_) {
    std::lock_guard lk(sh.mu);
    for (const auto& [id, s] : sh.items) {
      std::int64_t idle = now - s->last_used.load(std::memory_order_relaxed);
      bool finished = s->Status() == LiveStatus::kFinished;
      if (!s->Dirty() && idle >= (finished ? finished_idle.count() : max_idle.count())) candidates.push_back(id);
    }
  }
  for (std::uint64_t id : candidates) {
    auto guard = locks_->Lock(id);
    auto s = Peek(id);
    if (s && !s->Dirty()) Drop(id);
  }
}

}  // namespace exam
