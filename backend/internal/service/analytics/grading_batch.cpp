/*
 * Grades a batch of essay answers with a fixed number of lanes. Start opens kWorkers lanes. Each
 * Next takes the next job index under mu_ and asks the grader asynchronously. Graded moves the
 * provider's callback onto a worker through post_, and Store saves the grade and then calls Next
 * again, so a lane stays busy until the jobs run out. The counters, results, in-flight calls and
 * the cancelled and finished flags are shared between lanes and are only touched under mu_. The
 * lane that finds no job left and none active hands the results to done_.
 */
#include "internal/service/analytics/grading_batch.h"

#include "internal/service/importing/import_limits.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/text/text.h"

namespace analytics {

namespace {

// Cleaning runs before trimming, so whitespace left at either end after cleaning is removed as
// well.
std::string Cleaned(const std::string& s) { return text::Trim(importing::CleanText(s)); }

}  // namespace

ai::GradingResult CleanGrading(ai::GradingResult r) {
  r.reason = Cleaned(r.reason);
  r.confidence = Cleaned(r.confidence);
  // Each point is cleaned in place; the lists keep their length and order.
  for (auto& p : r.matched_points) p = Cleaned(p);
  for (auto& p : r.missed_points) p = Cleaned(p);
  return r;
}

Grade GradeOf(const ai::GradingResult& r) {
  Grade g;
  g.score = r.score;
  g.feedback = r.reason;
  g.matched_points = r.matched_points;
  g.missed_points = r.missed_points;
  g.confidence = r.confidence;
  return g;
}

GradingBatch::GradingBatch(std::shared_ptr<GradingService> grading, std::shared_ptr<ai::EssayGraderService> grader,
                           Caller caller, std::vector<ai::FallbackConfig> chain, std::vector<GroupedEssayAnswer> jobs,
                           ai::GatewayService::Slot slot, Post post, Done done, std::string chain_error)
    : grading_(std::move(grading)),
      grader_(std::move(grader)),
      caller_(std::move(caller)),
      chain_(std::move(chain)),
      jobs_(std::move(jobs)),
      slot_(std::move(slot)),
      post_(std::move(post)),
      done_(std::move(done)),
      chain_error_(std::move(chain_error)) {
  results_.reserve(jobs_.size());
}

void GradingBatch::Start() {
  // Each Next starts at most one job, so this opens kWorkers lanes. With zero jobs, the first call
  // finishes the batch at once and the other two return on finished_.
  for (int lane = 0; lane < GradingService::kWorkers; ++lane) Next();
}

void GradingBatch::Cancel() {
  std::set<std::shared_ptr<ai::Operation>> calls;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    // The in-flight calls are taken out under the lock and cancelled after it is released, so no
    // operation's Cancel runs while mu_ is held.
    calls.swap(calls_);
  }
  for (const auto& c : calls)
    if (c) c->Cancel();
}

void GradingBatch::Next() {
  std::size_t i;
  bool finish = false;
  {
    std::lock_guard lock(mu_);
    if (cancelled_ || finished_) return;
    if (next_ >= jobs_.size()) {
      // Only the lane that sees no job left and none active sets finished_ under the lock, so
      // done_ runs at most once; other lanes just stop.
      if (active_ == 0) finish = finished_ = true;
      if (!finish) return;
    } else {
      i = next_++;
      ++active_;
    }
  }
  if (finish) {
    slot_.reset();
    std::vector<BatchGradingResult> results;
    std::size_t kept;
    {
      std::lock_guard lock(mu_);
      results.swap(results_);
      kept = kept_;
    }
    done_(std::move(results), kept);
    return;
  }
  const auto& job = jobs_[i];
  auto self = shared_from_this();
  if (!chain_error_.empty()) {
    // No model to ask: a blank answer still has its grade.
    auto blank = ai::BlankAnswerResult(job.answer, job.max_score);
    // A result goes with an empty error; a missing result carries the chain's sentence. Graded is
    // reached synchronously on this path.
    std::string error = blank ? "" : chain_error_;
    Graded(i, std::move(blank), std::move(error));
    return;
  }
  auto call = grader_->GradeAsync(chain_, nullptr, job.question_text, job.key, job.answer, job.max_score,
                                  [self, i](std::optional<ai::GradingResult> r, std::string error) {
                                    self->Graded(i, std::move(r), std::move(error));
                                  });
  if (call) {
    std::lock_guard lock(mu_);
    // A Cancel that ran after this job was taken has already swapped calls_ out, so this call is
    // cancelled here instead of being registered.
    if (cancelled_) {
      call->Cancel();
    } else {
      calls_.insert(call);
    }
  }
}

void GradingBatch::Graded(std::size_t i, std::optional<ai::GradingResult> result, std::string error) {
  // On the provider loop: the store goes to a worker.
  auto self = shared_from_this();
  post_([self, i, result = std::move(result), error = std::move(error)]() mutable {
    self->Store(i, std::move(result), std::move(error));
  });
}

void GradingBatch::Store(std::size_t i, std::optional<ai::GradingResult> result, std::string error) {
  const auto& job = jobs_[i];
  BatchGradingResult r;
  r.session_id = job.session_id;
  r.question_id = job.question_id;
  bool kept = false;
  if (result) {
    try {
      // If cleaning throws, the result is dropped and the exception's text becomes the error, so
      // nothing is saved.
      r.result = CleanGrading(std::move(*result));
    } catch (const std::exception& e) {
      r.result.reset();
      r.error = e.what();
    }
    try {
      if (r.result) {
        // With keep_teacher set, SaveGrade returns false when a teacher graded the answer
        // meanwhile. Such answers count in kept_ and are left out of the results.
        kept = !grading_->SaveGrade(caller_, job.session_id, job.question_id, GradeOf(*r.result), "ai", true);
      }
    } catch (const std::exception&) {
      // The grade stays in the answer; a failed store is not reported.
    }
  } else {
    r.error = std::move(error);
  }
  {
    std::lock_guard lock(mu_);
    --active_;
    if (kept) {
      ++kept_;
    } else {
      results_.push_back(std::move(r));
    }
  }
  // The lane asks for its next job only after its result is recorded, which keeps active_ accurate
  // for the finish check.
  Next();
}

}  // namespace analytics
