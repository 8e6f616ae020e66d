#pragma once
// The review's own judgement of one answer, apart from the scoring engine:
// complex multiple choice is judged strictly, matching counts every row with
// a left side (distractor rows included), voided questions are judged like
// the others, and a stored score above the judged one wins (capped at the
// weight). Typed texts are compared in the scoring engine's one normal form
// (trimmed, white space collapsed, simple case folding); an empty accepted
// short answer never matches, a blank answer included.

#include <string>
#include <string_view>

#include "internal/model/models.h"
#include "internal/service/exam/exam_records.h"

namespace analytics {

// HTML tags to blanks, six entities decoded, white space collapsed.
std::string stripAnalysisHTML(std::string_view s);
// Equal, or equal once stripped and normalised.
bool matchPairTextAnalytics(std::string_view a, std::string_view b);

struct ReviewJudgement {
  double score = 0;
  bool is_correct = false;
};

// Options of matching questions must already have their "left :: right"
// rows split (exam::NormalizeMatchingRows).
ReviewJudgement JudgeForReview(const model::Question& q, const exam::AnswerState& a);

}  // namespace analytics
