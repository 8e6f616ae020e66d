/*
 * Serves essay grading: schedules that have essays, answers grouped by question, manual grades,
 * and AI grading of one answer or a batch. Every route first checks the "analytics.grading"
 * privilege, then the path id, then the body. AI routes resolve the caller's provider chain, take
 * a gateway slot and answer later through a deferred context. If the client leaves, the pending
 * call or batch is cancelled. The single-answer route shares one reply that cleans the model's
 * grade, optionally stores it, and answers.
 */
#include "internal/handler/admin/analytics/grading_handler.h"

#include <nlohmann/json.hpp>

#include "internal/handler/admin/ai/ai_reply.h"
#include "internal/handler/admin/analytics/common.h"
#include "internal/service/ai/essay_grader.h"
#include "internal/service/analytics/grading_batch.h"
#include "internal/service/analytics/grading_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::analytics {

using ojson = nlohmann::ordered_json;
using ::analytics::kGradingRefused;

namespace {

constexpr const char* kPrivilege = "analytics.grading";

// Only question_id is required. The optional point lists let an absent list be told apart from an
// empty one.
struct ScoreRequest {
  std::uint64_t question_id = 0;
  double score = 0;
  std::string feedback;
  std::optional<std::vector<std::string>> matched_points;
  std::optional<std::vector<std::string>> missed_points;
  std::string confidence;
};

// Built once on first use, like AiSchema.
const binding::Schema<ScoreRequest>& ScoreSchema() {
  using R = ScoreRequest;
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::question_id, "question_id", "QuestionID", "required")
                                 .Field(&R::score, "score", "Score")
                                 .Field(&R::feedback, "feedback", "Feedback")
                                 .Field(&R::matched_points, "matched_points", "MatchedPoints")
                                 .Field(&R::missed_points, "missed_points", "MissedPoints")
                                 .Field(&R::confidence, "confidence", "Confidence");
  return schema;
}

struct AiRequest {
  std::uint64_t question_id = 0;
  std::string question;
  std::string key;
  std::string student_answer;
  double max_score = 0;
  bool auto_save = false;
  bool overwrite = false;  // replace a teacher's grade
};

const binding::Schema<AiRequest>& AiSchema() {
  using R = AiRequest;
  // question_id and question are required; max_score defaults later to 10 when it is not positive.
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::question_id, "question_id", "QuestionID", "required")
                                 .Field(&R::question, "question", "Question", "required")
                                 .Field(&R::key, "key", "Key")
                                 .Field(&R::student_answer, "student_answer", "StudentAnswer")
                                 .Field(&R::max_score, "max_score", "MaxScore")
                                 .Field(&R::auto_save, "auto_save", "AutoSave")
                                 .Field(&R::overwrite, "overwrite", "Overwrite");
  return schema;
}

// Service failures of the storing routes: a refusal 403 "fail", a grade that
// cannot be stored 400 "fail", anything else 500 "error".
handler::Answers StoreFailure() {
  // Adds a 400 "fail" answer for service::BadRequest on top of ServiceFailure's mapping.
  handler::Answers a = ServiceFailure();
  a.Forbidden(403, "", handler::Envelope::Fail);
  a.BadRequest(400, "", handler::Envelope::Fail);
  return a;
}

// Sent with 409 when an auto-saved AI grade would replace a manual grade and overwrite is false.
constexpr const char* kTeacherGraded =
    "Jawaban ini sudah dinilai guru. Nilai AI hanya menggantikannya bila diminta (overwrite: true).";
// Answers graded in one batch at most; the rest wait for the next batch.
constexpr std::size_t kBatchLimit = 1000;

// The caller's id; 401 "User not authenticated" when the request has none.
std::optional<std::uint64_t> UserOf(httpx::Context& c) {
  // A user id of 0 means the request carries no identity.
  auto id = middleware::getAuthUserID(c);
  if (id == 0) {
    response::Error(c, 401, "User not authenticated");
    return std::nullopt;
  }
  return id;
}

}  // namespace

GradingHandler::GradingHandler(std::shared_ptr<::analytics::GradingService> grading,
                               std::shared_ptr<ai::EssayGraderService> grader,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : grading_(std::move(grading)), grader_(std::move(grader)), privileges_(std::move(privileges)) {}

void GradingHandler::GetGradingSchedules(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  handler::Serve(c, ServiceFailure(), [&] {
    response::Success(c, "Schedules with essays fetched", grading_->GetSchedulesWithEssays(CallerOf(c)));
  });
}

void GradingHandler::GetGroupedEssayAnswers(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "schedule_id", "ID Jadwal tidak valid");
  if (!id) return;
  handler::Serve(c, ServiceFailure(), [&] {
    // Access to the schedule is checked before any answers are read; a refusal answers 403 with
    // kGradingRefused.
    if (!grading_->CanAccessScheduleGrading(CallerOf(c), *id)) {
      response::Fail(c, 403, kGradingRefused);
      return;
    }
    ojson data = ojson::object();
    for (const auto& [qid, list] : grading_->GetGroupedEssayAnswers(CallerOf(c), *id)) {
      ojson arr = ojson::array();
      for (const auto& g : list) arr.push_back(g.ToJSON());
      // JSON object keys must be strings, so question 42 becomes the key "42".
      data[std::to_string(qid)] = std::move(arr);
    }
    response::Success(c, "Grouped essay answers fetched", std::move(data));
  });
}

void GradingHandler::SaveGrade(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  ScoreRequest req;
  // The handler returns when binding fails.
  if (!binding::BindJSON(c, ScoreSchema(), req)) return;
  handler::Serve(c, StoreFailure(), [&] {
    ::analytics::Grade g;
    g.score = req.score;
    g.feedback = req.feedback;
    g.matched_points = req.matched_points;
    g.missed_points = req.missed_points;
    g.confidence = req.confidence;
    // The "manual" source is what CheckGradable reports back, which later triggers the 409 in
    // GradeWithAI.
    grading_->SaveGrade(CallerOf(c), *id, req.question_id, g, "manual");
    response::Success(c, "Grade saved successfully");
  });
}

void GradingHandler::GradeWithAI(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  AiRequest req;
  if (!binding::BindJSON(c, AiSchema(), req)) return;
  auto user = UserOf(c);
  if (!user) return;
  const auto caller = CallerOf(c);
  // A grade to be stored is checked before the grader is asked; a teacher's
  // grade is replaced only when the screen asks for it.
  std::string graded_by;
  // The check runs only for auto-save. Serve returns false after answering a failure. Without
  // auto-save, graded_by stays empty, so no 409 can follow.
  if (req.auto_save &&
      !handler::Serve(c, StoreFailure(), [&] { graded_by = grading_->CheckGradable(caller, *id, req.question_id); }))
    return;
  // Conflict only for an existing manual grade without overwrite. An AI-graded answer is regraded
  // freely.
  if (graded_by == "manual" && !req.overwrite) return response::Fail(c, 409, kTeacherGraded);
  // The reply captures the service pointer, the caller and the request by value, because it may
  // run after this handler has returned.
  auto grading = grading_;
  // For example, max_score 0 or -5 becomes 10, and 20 stays 20.
  const double max = req.max_score <= 0 ? 10 : req.max_score;
  auto reply = [grading, caller, req, session = *id](httpx::Context& ctx, const ai::GradingResult& result) {
    ::ai::GradingResult clean;
    try {
      // A model result that CleanGrading rejects answers 502 with its reason and is not stored.
      clean = ::analytics::CleanGrading(result);
    } catch (const std::exception& e) {
      return response::Fail(ctx, 502, std::string("Jawaban model AI ditolak: ") + e.what());
    }
    if (req.auto_save) {
      try {
        // A failed save is swallowed, so the answer is still a success carrying the cleaned grade.
        grading->SaveGrade(caller, session, req.question_id, ::analytics::GradeOf(clean), "ai", !req.overwrite);
      } catch (const std::exception&) {
        // Not reported: the answer carries the result.
      }
    }
    response::Success(ctx, "AI Grade generated", clean.ToJSON());
  };
  // A blank answer is graded without a model, so also without an AI setup.
  if (auto blank = ai::BlankAnswerResult(req.student_answer, max)) {
    handler::Serve(c, ServiceFailure(), [&] { reply(c, *blank); });
    return;
  }
  std::vector<ai::FallbackConfig> chain;
  // Chain errors are answered through ServiceFailure before any slot is taken.
  if (!handler::Serve(c, ServiceFailure(), [&] { chain = grader_->gateway().UserChain(*user); })) return;
  auto slot = handler::ai_admin::AdmitOrRefuse(c, grader_->gateway());
  if (!slot) return;
  // From here on, the answer is written through the deferred context instead of c.
  auto later = c.Defer();
  auto call = grader_->GradeAsync(chain, std::move(slot), req.question, req.key, req.student_answer, max,
                                  [later, reply](std::optional<ai::GradingResult> result, std::string error) {
                                    // The grader's callback is moved back onto the deferred
                                    // context, and the result and error are moved into the posted
                                    // task.
                                    later->Post([later, reply, result = std::move(result), error = std::move(error)] {
                                      handler::ai_admin::AnswerWith(later, [&](httpx::Context& ctx) {
                                        // No result means the call failed, and the error text is
                                        // answered with 500.
                                        if (!result) return response::Error(ctx, 500, error);
                                        reply(ctx, *result);
                                      });
                                    });
                                  });
  // The call may be null, so it is checked before it is cancelled.
  later->OnGone([later, call] {
    if (call) call->Cancel();
    handler::ai_admin::AnswerGone(later);
  });
}

void GradingHandler::BatchGradeWithAI(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "session_id", "ID Jadwal tidak valid");
  if (!id) return;
  // An optional filter; a missing, empty or malformed body means none.
  std::optional<std::uint64_t> question_id;
  // Parsing with exceptions off gives a discarded value on bad input, which is not an object, so
  // there is no filter. Only unsigned numbers count, so "7" as a string or -1 is ignored.
  auto body = nlohmann::json::parse(c.req.body, nullptr, false);
  if (body.is_object()) {
    auto it = body.find("question_id");
    if (it != body.end() && it->is_number_unsigned()) question_id = it->get<std::uint64_t>();
  }
  auto user = UserOf(c);
  if (!user) return;
  const auto caller = CallerOf(c);
  std::vector<::analytics::GroupedEssayAnswer> jobs;
  std::size_t skipped = 0;
  // BatchJobs also reports how many answers it skipped, into `skipped`.
  if (!handler::Serve(c, StoreFailure(), [&] { jobs = grading_->BatchJobs(caller, *id, question_id, &skipped); }))
    return;
  // For example, 1,250 jobs leave 250 remaining and 1,000 are graded now; 800 jobs leave 0.
  const std::size_t remaining = jobs.size() > kBatchLimit ? jobs.size() - kBatchLimit : 0;
  if (remaining) jobs.resize(kBatchLimit);
  // `kept` comes from the batch and is added to the answers skipped up front. With 5 graded, 2
  // skipped and 1 kept, the sentence counts 5 graded and 3 skipped.
  auto message = [skipped, remaining](std::size_t graded, std::size_t kept) {
    std::string m = "Berhasil mengoreksi " + std::to_string(graded) + " jawaban uraian secara otomatis";
    if (skipped + kept) m += " (" + std::to_string(skipped + kept) + " jawaban dilewati karena sudah dinilai guru)";
    if (remaining) m += "; " + std::to_string(remaining) + " jawaban lagi dikoreksi pada batch berikutnya";
    return m;
  };
  // With nothing to grade, it answers success with an empty list and never touches the AI setup.
  if (jobs.empty()) return response::Success(c, message(0, 0), ojson::array());
  // Without a usable AI setup the batch still answers: one result per answer,
  // each carrying the chain's sentence (blank answers graded without a model).
  std::vector<ai::FallbackConfig> chain;
  std::string chain_error;
  // A ChainError is captured so the batch can still answer per job; any other exception goes
  // through ServiceFailure.
  if (!handler::Serve(c, ServiceFailure(), [&] {
        try {
          chain = grader_->gateway().UserChain(*user);
        } catch (const ai::ChainError& e) {
          chain_error = e.what();
        }
      }))
    return;
  ai::GatewayService::Slot slot;
  if (chain_error.empty()) {
    // A slot is taken only when the chain is usable, sized to the service's worker count.
    slot = handler::ai_admin::AdmitOrRefuse(c, grader_->gateway(), ::analytics::GradingService::kWorkers);
    if (!slot) return;
  }
  auto later = c.Defer();
  // The batch posts its work onto the deferred context, and the final callback writes the answer.
  auto batch = std::make_shared<::analytics::GradingBatch>(
      grading_, grader_, caller, std::move(chain), std::move(jobs), std::move(slot),
      [later](std::function<void()> fn) { later->Post(std::move(fn)); },
      [later, message](std::vector<::analytics::BatchGradingResult> results, std::size_t kept) {
        handler::ai_admin::AnswerWith(later, [&](httpx::Context& ctx) {
          ojson list = ojson::array();
          // The sentence counts the answers graded; a failed one is in the
          // list with its error and is not among them.
          std::size_t graded = 0;
          for (const auto& r : results) {
            // A result counts as graded only when it has no error and carries a grade.
            if (r.error.empty() && r.result) ++graded;
            list.push_back(r.ToJSON());
          }
          response::Success(ctx, message(graded, kept), std::move(list));
        });
      },
      std::move(chain_error));
  // When the client leaves, the batch is cancelled and the deferred answer is dropped.
  later->OnGone([later, batch] {
    batch->Cancel();
    handler::ai_admin::AnswerGone(later);
  });
  // The batch starts only after the gone handler is registered.
  batch->Start();
}

}  // namespace handler::analytics
