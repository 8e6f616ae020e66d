#pragma once
// Essay grading by hand and with the AI grader.
//
// Who may grade: administrators and operators every schedule; any other staff
// role a schedule that is not archived and that he created, or whose linked
// banks he owns or shares.
//
// Storing a grade:
// - only for an essay or short-answer question of the session's question
//   sequence, and only when the session is finished; else service::BadRequest
//   "Soal tidak dapat dinilai pada sesi ujian ini" or "Sesi ujian belum
//   selesai";
// - the grade and the session's new total are written in one transaction on
//   the locked session row (under the session lock): both commit or neither;
// - the entry's `graded_by` becomes "manual" (a teacher's grade) or "ai", so
//   scoring keeps a short-answer grade and recomputes automatic matches;
// - stores for one session are serialised, for different sessions parallel.
//
// A batch (grading_batch.h) runs exactly three gradings at once on the
// provider loop; it skips answers graded "manual" (a teacher's grade is never
// replaced unasked), and an answer a teacher grades while the batch runs is
// left as the teacher graded it.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/ai/essay_grader.h"
#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}
namespace exam {
class DefaultScoringEngine;
class SessionLocks;
}  // namespace exam

namespace analytics {

inline constexpr const char* kGradingRefused = "Anda tidak memiliki wewenang untuk mengoreksi jadwal ini.";
inline constexpr const char* kNotGradable = "Soal tidak dapat dinilai pada sesi ujian ini";
inline constexpr const char* kNotFinished = "Sesi ujian belum selesai";

struct GroupedEssayAnswer {
  std::uint64_t session_id = 0;
  std::uint64_t question_id = 0;
  std::string question_text;
  std::string key;
  double max_score = 0;
  std::string student_name;
  std::string student_nis;
  std::string answer;
  double score = 0;
  std::string ai_feedback;
  std::vector<std::string> matched_points;
  std::vector<std::string> missed_points;
  std::string confidence;
  std::string graded_by;  // "manual", "ai" or ""

  nlohmann::ordered_json ToJSON() const;
};

struct Grade {
  double score = 0;
  std::string feedback;
  std::optional<std::vector<std::string>> matched_points;
  std::optional<std::vector<std::string>> missed_points;
  std::string confidence;
};

struct BatchGradingResult {
  std::uint64_t session_id = 0;
  std::uint64_t question_id = 0;
  std::optional<ai::GradingResult> result;
  std::string error;

  nlohmann::ordered_json ToJSON() const;
};

class GradingService {
 public:
  GradingService(std::shared_ptr<database::DB> db, std::shared_ptr<exam::DefaultScoringEngine> engine,
                 std::shared_ptr<exam::SessionLocks> locks = nullptr);

  // Schedule records, newest first.
  nlohmann::ordered_json GetSchedulesWithEssays(const Caller& caller);
  bool CanAccessScheduleGrading(const Caller& caller, std::uint64_t schedule_id);
  // Question id -> its answers; questions without answers are left out. An
  // operator limited to classes gets only his classes' students' answers.
  std::map<std::uint64_t, std::vector<GroupedEssayAnswer>> GetGroupedEssayAnswers(const Caller& caller,
                                                                                  std::uint64_t schedule_id);

  // Checks everything a store checks, writing nothing; returns who graded
  // the answer so far ("manual", "ai" or ""). Throws
  // service::NotFound("record not found"), Forbidden or BadRequest.
  std::string CheckGradable(const Caller& caller, std::uint64_t session_id, std::uint64_t question_id);
  // Stores one grade and rescores the session; graded_by is "manual" or "ai".
  // With keep_teacher, an answer a teacher graded stays as it is and nothing
  // is written; returns whether the grade was stored.
  bool SaveGrade(const Caller& caller, std::uint64_t session_id, std::uint64_t question_id, const Grade& grade,
                 const std::string& graded_by, bool keep_teacher = false);

  // The answers a batch grades (a question's only when question_id is set and
  // not 0): every answer of the finished sessions but those a teacher graded,
  // which *skipped counts.
  std::vector<GroupedEssayAnswer> BatchJobs(const Caller& caller, std::uint64_t schedule_id,
                                            std::optional<std::uint64_t> question_id, std::size_t* skipped);

  static constexpr int kWorkers = 3;

 private:
  // The checks and, when store is set, the write; one transaction.
  bool Store(const Caller& caller, std::uint64_t session_id, std::uint64_t question_id, const Grade* grade,
             const std::string& graded_by, bool keep_teacher, std::string* previous);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<exam::DefaultScoringEngine> engine_;
  std::shared_ptr<exam::SessionLocks> locks_;
};

}  // namespace analytics
