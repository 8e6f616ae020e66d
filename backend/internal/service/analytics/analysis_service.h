#pragma once
// Classical item analysis of a schedule: per question of its pool the share
// of students who scored on it (P), how much better the upper 27% did on it
// than the lower 27% (D), a verdict, per-option counts and, for essay and
// short-answer questions, a score distribution. Nothing is stored.
//
// Decisions:
// - The questions are the schedule's pool (repository/analytics/pool_repository.h):
//   a mixed bank stands for its parent banks.
// - P, D, the option figures and the score distribution of a question count
//   only the finished exam sessions whose question sequence holds it (a
//   session without a sequence holds the questions it has answers for). With
//   random draws, dividing by every session would call most items hard; when
//   every session holds every question nothing changes.
// - Sessions with equal totals are ranked by ascending session id before the
//   upper and lower groups are cut.
// - The 120-byte preview and the 100-byte option text are cut back to the last
//   whole UTF-8 character.
// - Rows of statement, matching and sorting questions also carry the spread
//   of what was answered for them and how many got each row right
//   (OptionAnalysis::answers), judged as scoring judges them; `count` alone
//   would say 100 % for every row anybody answered. The figure a row shows
//   (`share`, OptionShare) is worked out here once, for the screen and the
//   workbook.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}

namespace analytics {

struct ScheduleMetadata {
  std::uint64_t schedule_id = 0;
  std::string schedule_title;
  std::string subject_name;  // the next three are left out of the JSON when empty
  std::string teacher_name;
  std::string teacher_nip;
};

struct AnalysisStats {
  std::int64_t total_participants = 0;
  double avg_score = 0;
  double max_score = 0;
  double min_score = 0;
  std::int64_t total_questions = 0;
  std::int64_t accepted_count = 0;
  std::int64_t revised_count = 0;
  std::int64_t rejected_count = 0;
  std::int64_t easy_count = 0;
  std::int64_t medium_count = 0;
  std::int64_t hard_count = 0;
};

// One answer given for a row and how many sessions gave it.
struct GivenAnswer {
  std::string answer;
  std::int64_t count = 0;
};

struct OptionAnalysis {
  std::uint64_t id = 0;
  std::string text;
  std::string pair_text;  // left out when empty
  bool is_correct = false;
  double score = 0;  // left out when 0
  std::int64_t order = 0;
  std::int64_t count = 0;
  double percentage = 0;
  // For the rows of statement true/false and agree/disagree, matching and
  // sorting questions, where `count` only says how many answered the row:
  // what they answered (the verdict, the chosen pair, the place in the
  // order; most given first) and how many got the row right (with its share
  // of the sessions that held the question). Left out for other types.
  std::optional<std::vector<GivenAnswer>> answers;
  std::int64_t right_count = 0;
  double right_percentage = 0;
  // The one figure the row shows, on the screen and in the workbook alike
  // (OptionShare).
  double share = 0;
};

// The figure an option row shows: the share of the sessions that held the
// question which got the row right, for the rows of statement, matching and
// sorting questions (`answers` set); else the share that chose the option.
double OptionShare(const OptionAnalysis& o);

struct ScoreDistributionAnalysis {
  std::int64_t full_score_count = 0;
  std::int64_t partial_score_count = 0;
  std::int64_t zero_score_count = 0;
  double average_score = 0;
  double max_score = 0;
};

struct QuestionAnalysis {
  std::uint64_t question_id = 0;
  std::string type;
  double weight = 0;
  std::string preview;
  std::int64_t correct_count = 0;
  double difficulty_index = 0;
  std::string difficulty_label;
  double discrimination_index = 0;
  std::string discrimination_label;
  std::string recommendation;
  std::vector<OptionAnalysis> options;                          // left out when empty
  std::optional<ScoreDistributionAnalysis> score_distribution;  // essay and short_answer only
  // How many finished sessions held the question (the divisor of P).
  std::int64_t takers = 0;
};

struct ScheduleAnalysisResult {
  ScheduleMetadata metadata;
  AnalysisStats stats;
  std::vector<QuestionAnalysis> items;

  nlohmann::ordered_json ToJSON() const;
};

class AnalysisService {
 public:
  explicit AnalysisService(std::shared_ptr<database::DB> db);

  // Throws service::NotFound("record not found") for a missing schedule and
  // std::runtime_error("jadwal tidak memiliki bank soal yang dialokasikan")
  // for finished sessions without banks.
  ScheduleAnalysisResult GenerateItemAnalysis(std::uint64_t schedule_id);
  // The same for a caller: a schedule outside his reach is service::Forbidden.
  ScheduleAnalysisResult GenerateItemAnalysis(const Caller& caller, std::uint64_t schedule_id);

 private:
  std::shared_ptr<database::DB> db_;
};

// The first `max_bytes` bytes of s, cut back to a whole UTF-8 character, and
// "..." when anything was cut; s itself when it is short enough.
std::string CutUtf8(const std::string& s, std::size_t max_bytes);

// Upper and lower group size for n ranked sessions.
std::int64_t GroupSize(std::int64_t n);

}  // namespace analytics
