#pragma once
// Results of a schedule: the ranked list of its exam sessions, the review of
// one exam session (its own judgement of every answer, nothing written) and
// the rescoring of one exam session through the classical scoring engine.
//
// Beside its own judgement (`score`, `is_correct`), every review item carries
// the `outcome` the result page, the explanation and the results workbook
// count by (exam::Outcome: the points scoring gives it), and the review the
// `counts` of its items by that rule, so every screen counts alike.
//
// Reach (reach.h): a schedule or exam session outside the caller's reach is
// refused (service::Forbidden); an operator limited to classes lists only the
// sessions of his classes' students.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/repository/analytics/result_repository.h"
#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}
namespace exam {
class DefaultScoringEngine;
}

namespace analytics {

struct ParticipantResult {
  std::uint64_t session_id = 0;
  std::string student_name;
  std::string student_code;
  std::string group_name;
  std::string room;
  // The stored total; none (null in JSON) while the session runs, whose
  // stored total is not its score.
  std::optional<double> total_score;
  std::string status;
  // The place in the list (ResultRanks); none while the session runs.
  std::optional<std::int64_t> rank;

  nlohmann::ordered_json ToJSON() const;
};

// How the results rank equal totals, as the results list and its workbook say it.
inline constexpr const char* kResultRankRule =
    "Peringkat: nilai akhir tertinggi lebih dulu; nilai sama diurutkan menurut waktu selesai (yang lebih dulu "
    "selesai di atas). Peserta yang masih mengerjakan belum diberi peringkat.";

// The ranks of a schedule's sessions, given in the results' order (highest
// total first, then the earlier finish, then the lower session id): every
// session with a total takes the next place, so equal totals never share one
// and the earlier finisher ranks first; a running session has no total yet
// and takes none. The results list and the results workbook rank by it, so a
// student has the same rank on the screen and in the workbook.
class ResultRanks {
 public:
  std::optional<std::int64_t> Next(const std::optional<double>& total) {
    if (!total) return std::nullopt;
    return ++given_;
  }

 private:
  std::int64_t given_ = 0;
};

class ResultService {
 public:
  ResultService(std::shared_ptr<database::DB> db, std::shared_ptr<exam::DefaultScoringEngine> engine);

  // Highest total first, then the earlier finish, then ascending session id:
  // a page of rows after `after` (from the first without it), bounded as
  // repository/page.h says, ranked by `ranks` (one for all pages of a list).
  // last: where the page ended (its last row), for the next page.
  repository::Page<ParticipantResult> GetResults(const Caller& caller, std::uint64_t schedule_id,
                                                 const std::optional<repository::analytics::ResultKey>& after,
                                                 repository::PageBound bound, ResultRanks& ranks,
                                                 repository::analytics::ResultKey* last = nullptr);
  // The SessionReviewData object. Throws service::NotFound("record not found")
  // or service::Forbidden.
  nlohmann::ordered_json GetSessionReview(const Caller& caller, std::uint64_t session_id);
  // The new total. Throws service::NotFound("record not found") or
  // service::Forbidden.
  double RecalculateTotalScore(const Caller& caller, std::uint64_t session_id);

 private:
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<exam::DefaultScoringEngine> engine_;
};

inline constexpr const char* kRecordNotFound = "record not found";

}  // namespace analytics
