#pragma once
// Item response theory scoring of a whole schedule ("irt_1pl", "irt_2pl",
// "irt_3pl"): calibrates difficulty b, discrimination a and guessing c of
// every question of the schedule's pool from its finished exam sessions,
// estimates each student's ability θ by expected a posteriori estimation on
// the grid -4.0, -3.9, ..., 4.0, converts θ to the schedule's reporting scale,
// writes score, θ and raw score of every finished session and stores the
// calibration report on the schedule.
//
// Decisions:
// - The pool is the shared pool of results and analysis
//   (repository/analytics/pool_repository.h).
// - Voiding: "drop" leaves the pool; "bonus", "all_valid" and the empty policy
//   give every taker 1; any other policy text leaves the question as it is.
//   A pool of dropped questions only fails like an empty pool.
// - Responses from 0 to 1 per question: multiple choice, true/false and
//   agree/disagree, sorting and matching as the classical engine judges them
//   with a weight of 1 (so a matching response is 1 exactly when classical
//   scoring gives full marks); essays the stored grade over the weight;
//   complex choice the distinct correct ids picked over the correct ones (1
//   for the exact set); short answers 1 for a match in the shared normal form
//   (empty accepted pieces never match); weighted choice the chosen option's
//   score over the highest option score (0 when that is 0 or less). Questions
//   outside a session's question sequence, and entries of the wrong shape,
//   are unanswered (0).
// - Sums run over the questions in ascending id; the posterior is summed with
//   the log-sum-exp form, so long tests never underflow to θ = 0; the score
//   comes from the clamped, unrounded θ, and each figure is rounded once.
// - Writes touch only sessions still finished at the time of the write.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/scoring_engine.h"
#include "internal/service/exam/scoring_rules.h"

namespace database {
class DB;
}

namespace exam {

struct IrtItemParam {
  std::uint64_t question_id = 0;
  double difficulty = 0;       // b, 3 decimals
  double discrimination = 1;   // a, 3 decimals
  double pseudo_guessing = 0;  // c, 3 decimals
  std::int64_t correct_count = 0;
  std::int64_t total_takers = 0;
  double prop_correct = 0;  // p after its clamp, 3 decimals
};

struct IrtTaker {
  std::uint64_t session_id = 0;
  AnswerMap answers;
  std::vector<std::uint64_t> sequence;  // empty: every answered question
};

struct IrtTakerScore {
  std::uint64_t session_id = 0;
  double theta = 0;      // clamped to -3.5..3.5, not rounded
  double score = 0;      // on the scale, clamped, 2 decimals
  double raw_score = 0;  // not rounded
};

struct IrtCalibration {
  std::vector<IrtItemParam> items;  // ascending question id
  std::vector<IrtTakerScore> takers;
  double mean_theta = 0;  // 3 decimals
  double sd_theta = 0;    // 3 decimals, population
};

inline constexpr const char* kIrtEmptyPool = "tidak ada soal pada jadwal ujian ini";

// θ converted by the scale ("utbk_800", "anbk_1000", else "standard_100"),
// clamped to the scale's bounds and rounded to two decimals.
double IrtScaleScore(const std::string& scale, double theta);

// The response of one answer (nullptr: unanswered). Matching options must be
// split already (NormalizeMatchingRows).
double IrtResponse(const model::Question& q, const AnswerState* a);

// θ of the expected a posteriori estimate from the log-likelihood at each of
// the 81 grid nodes, clamped to -3.5..3.5.
double IrtEapTheta(const std::vector<double>& log_likelihood);

// The whole calibration in memory. `model` and `scale` as stored (any case).
// Throws std::runtime_error(kIrtEmptyPool) when no question remains.
IrtCalibration CalibrateIrt(const std::string& model, const std::vector<model::Question>& pool, const VoidedMap& voided,
                            const std::vector<IrtTaker>& takers, const std::string& scale);

class IrtEngine : public IrtRescorer {
 public:
  // classical: rescoring of schedules whose system is empty or "classical".
  IrtEngine(std::shared_ptr<database::DB> db, std::function<std::int64_t(std::uint64_t)> classical = nullptr,
            model::Clock clock = model::SystemClock());

  // The report written (the JSON of irt_report), or nullopt when nothing was
  // scored here (no finished session, or a classical schedule). Throws
  // "jadwal tidak ditemukan: ..." and kIrtEmptyPool.
  std::optional<nlohmann::ordered_json> CalibrateAndScoreSchedule(std::uint64_t schedule_id);

  // The report's participant_count, 0 without a report.
  std::int64_t RescoreSchedule(std::uint64_t schedule_id) override;

  // Runs between the calculation and the writes (tests).
  void SetBeforeWrites(std::function<void()> hook) { before_writes_ = std::move(hook); }

  static constexpr std::size_t kWriteBatch = 500;

 private:
  std::shared_ptr<database::DB> db_;
  std::function<std::int64_t(std::uint64_t)> classical_;
  model::Clock clock_;
  std::function<void()> before_writes_;
};

}  // namespace exam
