#pragma once
// SQL of the student's result and explanation pages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/service/exam/scoring_rules.h"

namespace pqxx {
class transaction_base;
}

namespace repository::exam {

// One exam session with its schedule, student and class, as the result and
// the explanation read them.
struct ResultRow {
  std::uint64_t id = 0;
  std::uint64_t student_id = 0;
  std::string status;
  double total_score = 0;
  std::optional<model::Time> started_at;
  std::optional<model::Time> finished_at;
  std::string answers;            // JSON text
  std::string question_sequence;  // JSON text
  bool has_student = false;
  std::string student_name;
  std::string class_name;
  bool has_schedule = false;
  std::string title;
  bool show_result = false;
  bool show_explanation = false;
  bool is_active = false;
  std::optional<model::Time> end_datetime;
  double passing_grade = 0;
  std::string voided_questions;  // JSON text
  // A restore wrote the session since a proctor last reopened it.
  bool restored_last = false;
};
std::optional<ResultRow> LoadResultRow(pqxx::transaction_base& tx, std::uint64_t session_id);

// The listed questions with content, weight, explanation, answer key, their
// bank's complex scoring mode and their options (ascending id, texts as
// stored).
::exam::QuestionMap QuestionsWithOptions(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

}  // namespace repository::exam
