#include "internal/handler/admin/analytics/grading_handler.h"

#include <nlohmann/json.hpp>

#include "internal/handler/admin/analytics/common.h"
#include "internal/service/analytics/grading_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::analytics {

using ojson = nlohmann::ordered_json;
using ::analytics::kGradingRefused;

namespace {

constexpr const char* kPrivilege = "analytics.grading";

struct ScoreRequest {
  std::uint64_t question_id = 0;
  double score = 0;
  std::string feedback;
  std::optional<std::vector<std::string>> matched_points;
  std::optional<std::vector<std::string>> missed_points;
  std::string confidence;
};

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
};

const binding::Schema<AiRequest>& AiSchema() {
  using R = AiRequest;
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::question_id, "question_id", "QuestionID", "required")
                                 .Field(&R::question, "question", "Question", "required")
                                 .Field(&R::key, "key", "Key")
                                 .Field(&R::student_answer, "student_answer", "StudentAnswer")
                                 .Field(&R::max_score, "max_score", "MaxScore")
                                 .Field(&R::auto_save, "auto_save", "AutoSave");
  return schema;
}

// Service failures of the storing routes: a refusal 403 "fail", a grade that
// cannot be stored 400 "fail", anything else 500 "error".
handler::Answers StoreFailure() {
  handler::Answers a = ServiceFailure();
  a.Forbidden(403, "", handler::Envelope::Fail);
  a.BadRequest(400, "", handler::Envelope::Fail);
  return a;
}

// The caller's id; 401 "User not authenticated" when the request has none.
std::optional<std::uint64_t> UserOf(httpx::Context& c) {
  auto id = middleware::getAuthUserID(c);
  if (id == 0) {
    response::Error(c, 401, "User not authenticated");
    return std::nullopt;
  }
  return id;
}

}  // namespace

GradingHandler::GradingHandler(std::shared_ptr<::analytics::GradingService> grading,
                               std::shared_ptr<ai::EssayGrader> grader,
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
    if (!grading_->CanAccessScheduleGrading(CallerOf(c), *id)) {
      response::Fail(c, 403, kGradingRefused);
      return;
    }
    ojson data = ojson::object();
    for (const auto& [qid, list] : grading_->GetGroupedEssayAnswers(CallerOf(c), *id)) {
      ojson arr = ojson::array();
      for (const auto& g : list) arr.push_back(g.ToJSON());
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
  if (!binding::BindJSON(c, ScoreSchema(), req)) return;
  handler::Serve(c, StoreFailure(), [&] {
    ::analytics::Grade g;
    g.score = req.score;
    g.feedback = req.feedback;
    g.matched_points = req.matched_points;
    g.missed_points = req.missed_points;
    g.confidence = req.confidence;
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
  // A grade to be stored is checked before the grader is asked.
  if (req.auto_save &&
      !handler::Serve(c, StoreFailure(), [&] { grading_->CheckGradable(caller, *id, req.question_id); }))
    return;
  handler::Serve(c, ServiceFailure(), [&] {
    const double max = req.max_score <= 0 ? 10 : req.max_score;
    ai::GradingResult result = grader_->GradeEssay(*user, req.question, req.key, req.student_answer, max);
    if (req.auto_save) {
      ::analytics::Grade g;
      g.score = result.score;
      g.feedback = result.reason;
      g.matched_points = result.matched_points;
      g.missed_points = result.missed_points;
      g.confidence = result.confidence;
      try {
        grading_->SaveGrade(caller, *id, req.question_id, g, "ai");
      } catch (const std::exception&) {
        // Not reported: the answer carries the result.
      }
    }
    response::Success(c, "AI Grade generated", result.ToJSON());
  });
}

void GradingHandler::BatchGradeWithAI(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "session_id", "ID Jadwal tidak valid");
  if (!id) return;
  // An optional filter; a missing, empty or malformed body means none.
  std::optional<std::uint64_t> question_id;
  auto body = nlohmann::json::parse(c.req.body, nullptr, false);
  if (body.is_object()) {
    auto it = body.find("question_id");
    if (it != body.end() && it->is_number_unsigned()) question_id = it->get<std::uint64_t>();
  }
  auto user = UserOf(c);
  if (!user) return;
  handler::Serve(c, StoreFailure(), [&] {
    auto results = grading_->BatchGradeEssays(CallerOf(c), *id, question_id, *grader_);
    ojson list = ojson::array();
    for (const auto& r : results) list.push_back(r.ToJSON());
    response::Success(c, "Berhasil mengoreksi " + std::to_string(results.size()) + " jawaban essay secara otomatis",
                      std::move(list));
  });
}

}  // namespace handler::analytics
