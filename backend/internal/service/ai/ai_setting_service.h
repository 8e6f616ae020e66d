#pragma once
// The AI data that staff keep on their screens: each user's ordered model
// selection and own provider keys, the two school policies
// (administrators only), and the model catalogue.
//
// Keys are stored with Encrypt and never shown: the settings answer a masked
// form that shows a key is set ("••••••••" and its last four characters when
// it is long enough to spare them) and is recognised when it comes back, so
// saving a form without touching a key keeps the stored key. Keys and model
// codes with characters that could change an address or a header are refused
// when they are saved.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace ai {

struct SaveSettingsRequest {
  std::vector<std::uint64_t> active_model_ids;
  std::map<std::string, std::string> api_keys;  // provider -> key text
  std::optional<bool> share_to_teachers;
  std::optional<bool> allow_teacher_custom_keys;
};

// The masked form of a key ("" for an empty key).
std::string MaskKey(const std::string& plain);
// Whether a key may be stored: letters, digits and . _ ~ + / = : - only.
bool KeyIsSafe(const std::string& key);
// Whether a model code may be stored: letters, digits and . _ ~ - : / @ + only.
bool ModelCodeIsSafe(const std::string& code);

class AiSettingService {
 public:
  explicit AiSettingService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());
  // Called after a save that changed a policy row (the settings cache).
  void OnPoliciesChanged(std::function<void()> fn) { policies_changed_ = std::move(fn); }

  // The settings object of a user; never fails (what cannot be read is left out).
  nlohmann::ordered_json GetSettings(std::uint64_t user_id);
  // One transaction; throws with the failing step's message (a key with
  // characters that are not allowed: service::BadRequest).
  void SaveSettings(std::uint64_t user_id, const std::string& role, const SaveSettingsRequest& req);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  std::function<void()> policies_changed_;
};

struct CreateAiModelRequest {
  std::string name, provider, code;
  bool is_active = false;
};
struct UpdateAiModelRequest {
  std::string name, provider, code;  // "" leaves the field as it is
  std::optional<bool> is_active;
};

class AiModelService {
 public:
  explicit AiModelService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());
  std::vector<model::AiModel> GetAll();     // highest id first
  std::vector<model::AiModel> GetActive();  // by provider, then name
  model::AiModel Create(const CreateAiModelRequest& req);
  void Update(std::uint64_t id, const UpdateAiModelRequest& req);
  void Delete(std::uint64_t id);
  void BulkDelete(const std::vector<std::uint64_t>& ids);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace ai
