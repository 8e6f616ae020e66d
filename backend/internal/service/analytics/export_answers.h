#pragma once
// The stored answers of a session as the results workbook reads them: only
// the three fields it judges, read straight from the JSON text without
// building a document (a schedule of 1,000 sessions x 100 questions holds
// 100,000 answers, and a full parse of each was most of the workbook's time).
//
// Reading matches exam::ParseAnswers for these fields: text that is not a
// JSON object reads as no answers; keys that are not a question id in decimal
// are skipped; an entry that is not an object reads as blank; a field of the
// wrong type reads as blank; of a repeated key or field the last one counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analytics {

struct StoredAnswer {
  std::uint64_t question_id = 0;
  std::optional<std::uint64_t> selected_option_id;
  std::optional<std::string> essay_answer;
  double score_obtained = 0;
  std::string graded_by;  // "manual" or "ai" once a grader set the score
};

// One entry per question id, in ascending id.
std::vector<StoredAnswer> ReadStoredAnswers(std::string_view answers_json);

// The entry of a question in a list from ReadStoredAnswers, or nullptr.
const StoredAnswer* FindStoredAnswer(const std::vector<StoredAnswer>& answers, std::uint64_t question_id);

// A stored list of option ids (complex choice, sorting): the whole numbers
// from 0 and the decimal id texts of a JSON list, in order; other entries are
// skipped. nullopt when the text is not a JSON list.
std::optional<std::vector<std::uint64_t>> ReadIdList(std::string_view json_text);

}  // namespace analytics
