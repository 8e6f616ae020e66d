#pragma once
// A batch of AI essay grading: exactly three gradings at once, each waiting
// on the provider loop (no worker held while a model thinks), each grade
// stored on a worker as soon as it arrives, under the session's lock and
// with the session's new total in the same transaction. An answer a teacher
// grades while the batch runs keeps the teacher's grade. A batch its caller
// abandons starts no further grading and cancels those in flight.
//
// Without a usable AI setup (the caller's chain cannot be built) the batch
// still runs: blank answers are graded 0 without a model, every other
// answer's result carries the chain's sentence as its error.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/service/ai/essay_grader.h"
#include "internal/service/analytics/grading_service.h"

namespace analytics {

class GradingBatch : public std::enable_shared_from_this<GradingBatch> {
 public:
  // Runs work on a worker.
  using Post = std::function<void(std::function<void()>)>;
  // On a worker, once: the results in the order they finished, and the
  // answers left alone because a teacher graded them meanwhile.
  using Done = std::function<void(std::vector<BatchGradingResult> results, std::size_t kept_by_teacher)>;

  // chain_error, when not empty, is why the caller has no chain: no model is
  // asked and the chain and slot are not used.
  GradingBatch(std::shared_ptr<GradingService> grading, std::shared_ptr<ai::EssayGraderService> grader, Caller caller,
               std::vector<ai::FallbackConfig> chain, std::vector<GroupedEssayAnswer> jobs,
               ai::GatewayService::Slot slot, Post post, Done done, std::string chain_error = "");

  void Start();
  // From any thread: no further grading; done is not called.
  void Cancel();

 private:
  void Next();
  void Graded(std::size_t index, std::optional<ai::GradingResult> result, std::string error);
  void Store(std::size_t index, std::optional<ai::GradingResult> result, std::string error);

  std::shared_ptr<GradingService> grading_;
  std::shared_ptr<ai::EssayGraderService> grader_;
  Caller caller_;
  std::vector<ai::FallbackConfig> chain_;
  std::vector<GroupedEssayAnswer> jobs_;
  ai::GatewayService::Slot slot_;
  Post post_;
  Done done_;
  std::string chain_error_;

  std::mutex mu_;
  std::size_t next_ = 0;
  int active_ = 0;
  bool cancelled_ = false;
  bool finished_ = false;
  std::size_t kept_ = 0;
  std::vector<BatchGradingResult> results_;
  std::set<std::shared_ptr<ai::Operation>> calls_;
};

// A grading result as it may be stored and shown: the model's texts cleaned
// of unsafe HTML.
ai::GradingResult CleanGrading(ai::GradingResult r);
// The grade a result stores.
Grade GradeOf(const ai::GradingResult& r);

}  // namespace analytics
