#pragma once
// Classical scoring as pure functions: the points of one answer, the total of
// one exam session, and the provisional score of a running one. Nothing here
// touches the database; DefaultScoringEngine (scoring_engine.h) loads the rows
// and writes the results.
//
// Decisions that hold wherever answers are judged:
// - Typed texts (short answers, statement verdicts, matched pairs) are compared
//   in one normal form: Unicode white space trimmed and collapsed, simple case
//   folding ("ÉCOLE" = "école", but "STRASSE" != "straße").
// - An empty accepted short answer (a key typed with a trailing comma) never
//   matches anything, a blank answer included.
// - A complex multiple-choice selection is the set of distinct option ids it
//   names: [A, A, A] selects A once.
// - A short answer keeps a stored score only when a grader set it
//   (`graded_by`); an automatic match is recomputed on every scoring, so a
//   corrected key takes its point back.
// - A session is scored by walking its question sequence in ascending question
//   id: a question without an entry counts as blank, an entry of the wrong
//   shape reads as blank, and neither fails the session.
// - A voiding policy other than "drop", "bonus", "all_valid" or empty leaves
//   the question scored as if it were not voided.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/model/models.h"
#include "internal/service/exam/exam_records.h"

namespace exam {

// Questions by id, each with its options (ascending option id) and its bank
// (for the complex scoring mode; may be unset).
using QuestionMap = std::unordered_map<std::uint64_t, model::Question>;
// Voided questions of a schedule by question id.
using VoidedMap = std::map<std::uint64_t, VoidedQuestionItem>;

// The form typed texts are compared in (see above).
std::string NormalizeAnswerText(std::string_view s);

// HTML tags to blanks, six entities decoded, white space collapsed.
std::string cleanHtmlText(std::string_view s);
// Byte-equal, or equal once cleaned and normalised.
bool matchPairText(std::string_view a, std::string_view b);
// The same ids in any order, as multisets.
bool equalSlicesUnordered(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// The option of `q` with this id, or null.
const model::QuestionOption* OptionById(const model::Question& q, std::uint64_t id);
// Whether a true/false row's given verdict counts as the expected one
// ("benar" also takes "true", "b" and "setuju", and the like).
bool VerdictAccepted(const std::string& expected, const std::string& given);

// Splits "left :: right" matching rows whose pair text is empty (the question
// bank's one-field notation). Other types are left alone.
void NormalizeMatchingRows(model::Question& q);

// The most a question can earn: its weight; for weighted choice the highest
// option score when that is above 0.
double QuestionMaximum(const model::Question& q);

// The points of one answer. Options of matching questions must already be
// normalised (NormalizeMatchingRows).
double EvaluateSingleQuestionScore(const model::Question& q, const AnswerState& a);

// How a voided question still counts.
enum class VoidPolicy { kNone, kDrop, kFull, kIfAnswered };
VoidPolicy PolicyOf(const VoidedMap& voided, std::uint64_t question_id);

// Multiplied by 10^decimals, rounded half away from zero, divided again.
double RoundHalfAway(double v, int decimals);

// Scores the answers of one session: sets score_obtained of every entry of a
// scored question (voided questions keep theirs; questions missing from the map
// are skipped) and returns the total from 0 to 100 with two decimals. An empty
// answers object scores 0 and is left as it is.
double ScoreAnswers(AnswerMap& answers, const std::vector<std::uint64_t>& sequence, const QuestionMap& questions,
                    const VoidedMap& voided);

// The same total without changing anything; max_points > 0 replaces the
// computed maximum. For the live score of running sessions.
double CalculateProvisionalScoreInMemory(const AnswerMap& answers, const std::vector<std::uint64_t>& sequence,
                                         const QuestionMap& questions, const VoidedMap& voided, double max_points);

// The voided-question list as a map by question id (later items win).
VoidedMap VoidedByQuestion(const std::vector<VoidedQuestionItem>& items);

// How one question of a session came out, for the counts a student and the
// staff see (result page, explanation, review, results workbook): by the
// points scoring gives it, so the counts always agree with the total.
// - correct: the question's full points (a question worth nothing: any points);
// - partial: some points, not all;
// - wrong: an answer without points;
// - unanswered: no answer and no points (a blank entry, or none at all).
// A question voided with "drop" leaves the score, so it is judged by its answer
// as if it were not voided; the other policies give the points they give in
// the total. A question that no longer exists earns nothing.
enum class Outcome { kCorrect, kPartial, kWrong, kUnanswered };
const char* OutcomeText(Outcome o);  // "correct", "partial", "wrong", "unanswered"

struct OutcomeCounts {
  std::int64_t correct = 0;
  std::int64_t partial = 0;
  std::int64_t wrong = 0;
  std::int64_t unanswered = 0;
  std::int64_t Total() const { return correct + partial + wrong + unanswered; }
  void Add(Outcome o);
};

// Whether the entry holds an answer: a chosen option, or a text, list or
// object with something in it (an empty selection "[]" is no answer).
bool HasAnswer(const model::Question& q, const AnswerState& a);

// The outcome of one question; `q` null for a question that no longer exists,
// `a` null when the session holds no entry for it.
Outcome JudgeOutcome(const model::Question* q, const AnswerState* a, const VoidedMap& voided,
                     std::uint64_t question_id);

// The counts over the session's questions: its sequence (each id once, in any
// order), or the keys of its answers when it has no sequence. They add up to
// the number of those questions.
OutcomeCounts CountOutcomes(const AnswerMap& answers, const std::vector<std::uint64_t>& sequence,
                            const QuestionMap& questions, const VoidedMap& voided);

}  // namespace exam
