/*
 * Serves the model catalogue routes. Reading the whole list or the active list needs no privilege
 * check here. Create, update, delete and bulk delete first require kModelsPrivilege, then bind the
 * path id or body, and run the service call inside Serve so its failures become answers. Each row
 * goes out through model::to_json.
 */
#include "internal/handler/admin/ai/ai_model_handler.h"

#include "internal/handler/common/bind.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/ai/ai_setting_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::ai_admin {

namespace {

using ojson = nlohmann::ordered_json;

const binding::Schema<::ai::CreateAiModelRequest>& CreateSchema() {
  using R = ::ai::CreateAiModelRequest;
  // Name, provider and code carry the "required" tag for a new model; is_active may be left out.
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::name, "name", "Name", "required")
                                 .Field(&R::provider, "provider", "Provider", "required")
                                 .Field(&R::code, "code", "Code", "required")
                                 .Field(&R::is_active, "is_active", "IsActive");
  return schema;
}

const binding::Schema<::ai::UpdateAiModelRequest>& UpdateSchema() {
  using R = ::ai::UpdateAiModelRequest;
  // No field carries "required" here, so an update may carry any subset of the fields.
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::name, "name", "Name")
                                 .Field(&R::provider, "provider", "Provider")
                                 .Field(&R::code, "code", "Code")
                                 .Field(&R::is_active, "is_active", "IsActive");
  return schema;
}

ojson ModelsJSON(const std::vector<model::AiModel>& models) {
  // An empty catalogue is sent as [], not null.
  ojson list = ojson::array();
  for (const auto& m : models) {
    ojson row;
    model::to_json(row, m);
    list.push_back(std::move(row));
  }
  return list;
}

}  // namespace

AiModelHandler::AiModelHandler(std::shared_ptr<::ai::AiModelService> models,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : models_(std::move(models)), privileges_(std::move(privileges)) {}

void AiModelHandler::GetAll(httpx::Context& c) {
  Serve(c, Answers(), [&] { response::Success(c, "success", ModelsJSON(models_->GetAll())); });
}

void AiModelHandler::GetActive(httpx::Context& c) {
  Serve(c, Answers(), [&] { response::Success(c, "success", ModelsJSON(models_->GetActive())); });
}

void AiModelHandler::Create(httpx::Context& c) {
  // The privilege is checked before the body is bound, so an unprivileged caller is refused
  // whatever it sends.
  if (!RequirePrivilege(c, *privileges_, kModelsPrivilege)) return;
  ::ai::CreateAiModelRequest req;
  if (!binding::BindJSON(c, CreateSchema(), req)) return;
  Serve(c, Answers(), [&] {
    auto m = models_->Create(req);
    ojson row;
    model::to_json(row, m);
    Created(c, "Model created successfully", std::move(row));
  });
}

void AiModelHandler::Update(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kModelsPrivilege)) return;
  // An absent result means SignedPathID has already answered, so the route returns without
  // writing.
  const auto id = SignedPathID(c, "id", "ID tidak valid");
  if (!id) return;
  ::ai::UpdateAiModelRequest req;
  if (!binding::BindJSON(c, UpdateSchema(), req)) return;
  Serve(c, Answers(), [&] {
    models_->Update(*id, req);
    response::Success(c, "Model updated successfully");
  });
}

void AiModelHandler::Delete(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kModelsPrivilege)) return;
  const auto id = SignedPathID(c, "id", "ID tidak valid");
  if (!id) return;
  Serve(c, Answers(), [&] {
    models_->Delete(*id);
    response::Success(c, "Model deleted successfully");
  });
}

void AiModelHandler::BulkDelete(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kModelsPrivilege)) return;
  std::vector<std::uint64_t> ids;
  // BindIds is called with IdsRule::AtLeastOne as its rule. A false result means it has answered,
  // so the route returns.
  if (!BindIds(c, ids, IdsRule::AtLeastOne)) return;
  Serve(c, Answers(), [&] {
    models_->BulkDelete(ids);
    response::Success(c, "Models deleted successfully");
  });
}

}  // namespace handler::ai_admin
