#pragma once
// StudentDashboardService: a student's schedules (running, coming, behind
// him) as cards, his grade list with a summary, and his profile card.
//
// A schedule's card parts that are the same for every student (subject,
// question count, question mix) are computed once and shared for a few
// seconds by all dashboards. Where a schedule hides results (`show_result`
// off), cards leave out the score and the grade list the total and the
// pass flag; its summary counts only the items whose scores are shown.
// A card of a schedule the student is taking now ("ongoing" or "blocked")
// names that session as `running_session_id`, so the screen offers to go on
// with it ("Lanjutkan Ujian") rather than to start.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/repository/exam/dashboard_repository.h"
#include "internal/service/exam/expiring_cache.h"

namespace database {
class DB;
}

namespace exam {

struct QuestionTypeSummary {
  std::string type;
  std::string label;
  std::int64_t count = 0;
};

// The parts of a card shared by every student.
struct ScheduleSummary {
  std::optional<std::uint64_t> subject_id;
  std::string subject_name = "Mata Pelajaran Umum";
  std::string subject_code = "UMUM";
  std::int64_t question_count = 0;
  std::vector<QuestionTypeSummary> mix;  // in the schedule's type order
};

// The question mix of banks (count per type, unordered) from their
// configurations and, where a bank has no positive count, its questions.
std::vector<std::pair<std::string, std::int64_t>> QuestionMix(
    const std::vector<repository::exam::CardBankRow>& banks,
    const std::vector<repository::exam::TypeCountRow>& question_counts);

class StudentDashboardService {
 public:
  struct Options {
    model::Clock clock = model::SystemClock();
    std::chrono::steady_clock::duration summary_lifetime = std::chrono::seconds(20);
  };

  StudentDashboardService(std::shared_ptr<database::DB> db, Options options);
  explicit StudentDashboardService(std::shared_ptr<database::DB> db);

  // Lists of cards (JSON null when empty); a missing student is an error.
  nlohmann::ordered_json GetActiveExams(std::uint64_t student_id);
  nlohmann::ordered_json GetUpcomingExams(std::uint64_t student_id);
  nlohmann::ordered_json GetHistoryExams(std::uint64_t student_id);
  // The three lists at once ({active, upcoming, history}), on one connection,
  // the student and his finished and running sessions read once; a list that fails is
  // null (a missing student: all three).
  nlohmann::ordered_json GetAllExams(std::uint64_t student_id);

  // {grades, subjects, summary}.
  nlohmann::ordered_json GetStudentGrades(std::uint64_t student_id);
  nlohmann::ordered_json GetStudentProfile(std::uint64_t student_id);

  // The shared card parts of one schedule.
  std::shared_ptr<const ScheduleSummary> Summary(std::uint64_t schedule_id, const std::string& type_order);

  // Drops every kept schedule summary (a restore or reset replaced them).
  void ForgetCachedSummaries() { summaries_.Clear(); }

 private:
  struct Known;
  Known Read(std::uint64_t student_id);
  nlohmann::ordered_json List(std::uint64_t student_id, repository::exam::ScheduleList list, const char* status);
  nlohmann::ordered_json List(const Known& known, repository::exam::ScheduleList list, const char* status);

  std::shared_ptr<database::DB> db_;
  Options opt_;
  ExpiringCache<ScheduleSummary> summaries_;
};

}  // namespace exam
