#pragma once
// The model catalogue (/api/admin/ai/models): every staff user reads it (the
// AI settings offer it); changing it needs the privilege "ai_models".

#include <memory>

#include "internal/httpx/http.h"

namespace ai {
class AiModelService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::ai_admin {

class AiModelHandler {
 public:
  AiModelHandler(std::shared_ptr<::ai::AiModelService> models,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetAll(httpx::Context& c);
  void GetActive(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);
  void BulkDelete(httpx::Context& c);

 private:
  std::shared_ptr<::ai::AiModelService> models_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

inline constexpr const char* kModelsPrivilege = "ai_models";

}  // namespace handler::ai_admin
