#pragma once
// The AI routes of the staff area (/api/admin/ai): each user's AI settings,
// streamed question generation, question variants, and a schedule's
// diagnostic report, remedial package and remedial exam. Generation and
// variants need the privilege "ai_generator", the diagnostic "analytics",
// the remedial package "remedial" and the remedial exam also
// "schedules.manage"; every model call waits on the provider loop, not on a
// worker.

#include <memory>

#include "internal/httpx/http.h"

namespace ai {
class AiSettingService;
class GatewayService;
class QuestionVariantService;
class ExamDiagnosticService;
}  // namespace ai
namespace master_data {
class PrivilegeService;
}

namespace handler::ai_admin {

class AiHandler {
 public:
  AiHandler(std::shared_ptr<::ai::AiSettingService> settings, std::shared_ptr<::ai::GatewayService> gateway,
            std::shared_ptr<::ai::QuestionVariantService> variants,
            std::shared_ptr<::ai::ExamDiagnosticService> diagnostics,
            std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetSettings(httpx::Context& c);
  void SaveSettings(httpx::Context& c);
  void StreamGenerate(httpx::Context& c);
  void GenerateVariants(httpx::Context& c);
  void GetDiagnosticReport(httpx::Context& c);
  void GenerateRemedialPackage(httpx::Context& c);
  void CreateRemedialExam(httpx::Context& c);

 private:
  std::shared_ptr<::ai::AiSettingService> settings_;
  std::shared_ptr<::ai::GatewayService> gateway_;
  std::shared_ptr<::ai::QuestionVariantService> variants_;
  std::shared_ptr<::ai::ExamDiagnosticService> diagnostics_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

// The privilege of the routes that ask a model for questions.
inline constexpr const char* kGeneratorPrivilege = "ai_generator";

}  // namespace handler::ai_admin
