#pragma once
// Stored JSON forms of an exam session's answers and question order and of a
// schedule's voided questions. Every reader and writer of the `answers` and
// `question_sequence` columns of exam_sessions and of `voided_questions` of
// schedules goes through this module, so the forms stay one.
//
// Reading is forgiving: text that is not JSON, or JSON of another kind than
// expected, reads as empty; an entry or a field of the wrong JSON type reads
// as blank. A damaged entry never makes the whole column unreadable.
//
// Writing is exact: keys in a fixed order, grading keys left out when empty,
// question ids as decimal keys.

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

// What an exam route answers for a session that does not exist (404).
inline constexpr const char* kSessionMissing = "Sesi tidak ditemukan";

// One answer of one question.
struct AnswerState {
  std::optional<std::uint64_t> selected_option_id;  // single-choice answers
  std::optional<std::string> essay_answer;          // typed text or an encoded answer
  bool is_doubtful = false;
  double score_obtained = 0;
  // When the answer was given, as (epoch, revision), compared epoch first:
  // the epoch is the runner load it was given in (or a later one whose
  // answer it was given over), the revision counts the changes of the
  // question from the answer the device showed (see live_sessions.h). 0
  // when none was sent (written before revisions, or by a client that sends
  // none); each is left out of the stored form then.
  std::uint64_t revision = 0;
  std::uint64_t epoch = 0;
  // Grading keys, left out of the stored form when empty.
  std::string ai_feedback;
  std::vector<std::string> matched_points;
  std::vector<std::string> missed_points;
  std::string confidence;
  std::string graded_by;  // kGradedByTeacher or "ai"; written by grading only

  bool operator==(const AnswerState&) const = default;
};

// The `graded_by` of a teacher's grade. A teacher's grade on a short answer
// stands over the key match (scoring, review and workbooks alike).
inline constexpr std::string_view kGradedByTeacher = "manual";
inline bool GradedByTeacher(const AnswerState& a) { return a.graded_by == kGradedByTeacher; }

// The `answers` object: question id -> its answer.
using AnswerMap = std::map<std::uint64_t, AnswerState>;

// The blank entry of a drawn question.
inline AnswerState BlankAnswer() { return AnswerState{}; }

// One stored form of an entry: selected_option_id, essay_answer, is_doubtful,
// score_obtained, revision and epoch where not 0, then ai_feedback, matched_points, missed_points, confidence
// and graded_by where not empty.
nlohmann::ordered_json AnswerStateToJson(const AnswerState& a);
// Reads one entry; fields of the wrong type read as blank. A value that is not
// an object reads as a blank entry.
AnswerState AnswerStateFromJson(const nlohmann::json& j);
AnswerState AnswerStateFromJson(const nlohmann::ordered_json& j);

// The `answers` column. Keys that are not a question id in decimal are
// skipped; text that is not a JSON object reads as an empty map.
AnswerMap ParseAnswers(std::string_view text);
AnswerMap AnswersFromJson(const nlohmann::json& j);
// Writes the object with keys in ascending order of their decimal text (the
// order of a sorted JSON map), "{}" when empty.
std::string DumpAnswers(const AnswerMap& answers);

// Whether an entry's answer text holds an answer: something besides white
// space, an empty list "[]" or an empty object "{}" (the runner writes those
// when a student takes every choice back). The proctors' progress counts by it.
bool HoldsAnswerText(std::string_view essay_answer);

// One blank entry per question id (the first load of the exam runner).
AnswerMap BlankAnswers(const std::vector<std::uint64_t>& question_ids);

// The `question_sequence` column: a list of question ids. Entries that are not
// an unsigned id are skipped; text that is not a JSON list reads as empty.
std::vector<std::uint64_t> ParseQuestionSequence(std::string_view text);
std::string DumpQuestionSequence(const std::vector<std::uint64_t>& ids);  // "[]" when empty

// One voided question of a schedule.
struct VoidedQuestionItem {
  std::uint64_t question_id = 0;
  std::string policy;  // "drop", "bonus" or "all_valid", as sent
  std::string reason;
  std::string voided_at;       // RFC 3339, whole seconds, local zone offset
  std::string voided_by_name;  // left out when empty

  bool operator==(const VoidedQuestionItem&) const = default;
};

nlohmann::ordered_json VoidedQuestionItemToJson(const VoidedQuestionItem& v);
// Items whose question_id is not an unsigned id are skipped; other fields of
// the wrong type read as "".
std::vector<VoidedQuestionItem> ParseVoidedQuestions(std::string_view text);
std::string DumpVoidedQuestions(const std::vector<VoidedQuestionItem>& items);  // "[]" when empty

// The decimal form of an id used as a JSON key ("%d" of an unsigned id).
std::string IdKey(std::uint64_t id);
// Reads a key written by IdKey: digits only, no sign, fits 64 bits.
std::optional<std::uint64_t> ParseIdKey(std::string_view key);

}  // namespace exam
