#pragma once
// The results and item-analysis workbooks of one schedule, built in memory
// from the stored records; nothing is written.
//
// Reach (reach.h): a schedule outside the caller's reach is refused
// (service::Forbidden), as on the results and item-analysis screens; an
// operator limited to classes gets only the sessions of his classes' students.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/repository/analytics/export_repository.h"
#include "internal/service/analytics/reach.h"
#include "internal/service/exam/scoring_rules.h"

namespace database {
class DB;
}

namespace analytics {

class AnalysisService;
struct ScheduleAnalysisResult;

struct Workbook {
  std::string bytes;
  std::string file_name;
};

class ExportService {
 public:
  ExportService(std::shared_ptr<database::DB> db, std::shared_ptr<AnalysisService> analysis,
                model::Clock clock = model::SystemClock());

  // "HASIL_UJIAN_<title>.xlsx". Throws service::NotFound("record not found")
  // or service::Forbidden.
  Workbook ExportResultsExcel(const Caller& caller, std::uint64_t schedule_id);

  // "ANALISIS_BUTIR_<title>.xlsx". Throws service::NotFound("record not
  // found"), service::Forbidden and the analysis' own errors.
  Workbook ExportItemAnalysisExcel(const Caller& caller, std::uint64_t schedule_id);

 private:
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<AnalysisService> analysis_;
  model::Clock clock_;
};

// Backslash, "/", "*", "?", ":", "[" and "]" become "_", control characters
// (line breaks included) blanks, then the text is cut to 30 bytes on a
// character boundary.
std::string SanitizeSheetName(const std::string& name);

// What the results workbook is built from.
struct ResultsInput {
  std::string title;
  double passing_grade = 0;
  double max_point = 100;        // "Max Point": the top of the schedule's score scale
  std::string voided_questions;  // JSON text
  std::vector<std::string> bank_titles;
  std::vector<model::Question> questions;  // options in ascending id
  std::vector<repository::analytics::ExportSessionRow> sessions;
  // The questions of the sessions' own sequences as scoring reads them, for
  // the counts of right, partly right, wrong and unanswered questions.
  exam::QuestionMap scored_questions;
};

// The results workbook; times printed in the process's local zone. The first
// sheet counts the questions of each session's own sequence by the rule every
// screen uses (exam::Outcome): "Benar" (full points), "Salah" (an answer
// without points), "Sebagian Benar" and "Tidak Dijawab", which add up to the
// session's questions; the answer matrix keeps its own per-cell judgement.
std::string WriteResultsWorkbook(const ResultsInput& in, model::Time now);

// The workbook's own judgement of one stored answer.
struct AnswerEvaluation {
  std::string text;
  double score = 0;
  double max = 0;
};
// question id -> voiding policy, lower-cased; the last entry of an id wins.
std::map<std::uint64_t, std::string> VoidedPolicies(const std::string& voided_questions);
AnswerEvaluation EvaluateStudentQuestionAnswer(const model::Question& q, const exam::AnswerState& a,
                                               const std::map<std::uint64_t, std::string>& voided);
std::string GetQuestionTypeCode(const std::string& type);
std::string GetMasterQuestionKey(const model::Question& q);

// The item-analysis workbook of a schedule titled `title`.
std::string WriteItemAnalysisWorkbook(const std::string& title, const ScheduleAnalysisResult& r);

// The Content-Disposition of a workbook download: "attachment; filename=" and
// the name; a name with bytes beyond ASCII or a ";" also gets the RFC 5987
// form filename*=UTF-8''... that browsers prefer.
std::string WorkbookDisposition(const std::string& file_name);

}  // namespace analytics
