/*
 * Holds the per-user AI settings and the model catalogue. GetSettings gathers a user's model
 * selection, API keys and the two teacher policies, each in its own read. A failed read counts as
 * nothing stored, and keys are only ever returned masked. SaveSettings checks key characters
 * first, then writes selection, policies (administrators only) and keys in one transaction. A key
 * submitted in its masked form leaves the stored key in place. After a commit that touched a
 * policy, the policies_changed_ callback runs. AiModelService is plain create, read, update and
 * delete of models, each call in its own transaction.
 */
#include "internal/service/ai/ai_setting_service.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/ai/ai_repository.h"
#include "internal/service/ai/gateway_service.h"
#include "internal/service/errors.h"
#include "internal/utils/crypto/encrypt.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace ai {

namespace repo = repository::ai;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kMaskDots =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
    "\xE2\x80\xA2";  // eight bullets

// True when every byte is an ASCII letter or digit or appears in extra; an empty string passes,
// and any byte at or above 0x80 fails.
bool AllOf(const std::string& s, std::string_view extra) {
  for (unsigned char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    extra.find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Runs one step of the save; a failure becomes "<what>: <cause>".
template <class F>
void Step(const std::string& what, F&& f) {
  try {
    f();
  } catch (const service::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(what + ": " + response::ErrorText(e));
  }
}

struct Policy {
  const char* key;
  const char* name;  // in the failure texts
  const char* label;
};
// key is the stored policy row, name goes into failure texts, and label is stored with a newly
// inserted row.
constexpr Policy kShare{"ai_share_to_teachers", "share_to_teachers", "Bagikan Layanan AI ke Guru"};
constexpr Policy kCustom{"ai_allow_teacher_custom_keys", "allow_teacher_custom_keys",
                         "Izinkan Guru Memakai API Key Pribadi"};

}  // namespace

// "" stays "". A key of 16 or more bytes shows the bullets plus its last four characters, so a
// 20-byte key ending in "abcd" gives bullets then "abcd". Shorter keys show only the bullets.
std::string MaskKey(const std::string& plain) {
  if (plain.empty()) return "";
  std::string out = kMaskDots;
  if (plain.size() >= 16) out += plain.substr(plain.size() - 4);
  return out;
}

// At most 512 bytes, of ASCII letters, digits and ._~+/=:-; spaces and line breaks fail.
bool KeyIsSafe(const std::string& key) { return key.size() <= 512 && AllOf(key, "._~+/=:-"); }

// No length limit here, and an empty code passes.
bool ModelCodeIsSafe(const std::string& code) { return AllOf(code, "._~-:/@+"); }

AiSettingService::AiSettingService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

// Each read runs in its own transaction, and a failure leaves that part empty. Without a selection
// of its own, the user gets the first non-empty selection from AdminSelections.
// active_setting.user_id is the caller's id only when the caller has a row; otherwise it is 0,
// even when admin ids are shown. An empty id list is sent as null.
ojson AiSettingService::GetSettings(std::uint64_t user_id) {
  ojson out = ojson::object();
  std::optional<std::string> own;
  std::vector<std::uint64_t> ids;
  std::vector<model::UserApiKey> keys;
  std::vector<model::AiModel> models;
  std::optional<std::string> share, custom;
  auto read = [&](auto&& f) {
    try {
      db_->Tx([&](pqxx::work& tx) { f(tx); });
    } catch (const std::exception&) {
      // Read as if nothing were stored.
    }
  };
  read([&](pqxx::transaction_base& tx) { own = repo::SelectionOf(tx, user_id); });
  if (own) ids = ParseModelIDs(*own);
  if (ids.empty()) {
    read([&](pqxx::transaction_base& tx) {
      for (const auto& [id, text] : repo::AdminSelections(tx, user_id)) {
        ids = ParseModelIDs(text);
        if (!ids.empty()) break;
      }
    });
  }
  // Nobody chose a model (a fresh server): none is listed as chosen. The
  // catalogue is offered beside the choice, and the gateway still falls back
  // to the active models when it builds a chain.
  read([&](pqxx::transaction_base& tx) { keys = repo::KeysOfUser(tx, user_id); });
  read([&](pqxx::transaction_base& tx) { models = repo::ActiveModelsByName(tx); });
  read([&](pqxx::transaction_base& tx) {
    share = repo::PolicyValue(tx, kShare.key);
    custom = repo::PolicyValue(tx, kCustom.key);
  });

  ojson active = ojson::object();
  active["user_id"] = own ? user_id : 0;
  active["active_model_ids"] = ids.empty() ? ojson(nullptr) : ojson(ids);
  out["active_setting"] = std::move(active);
  ojson key_rows = ojson::array();
  for (auto k : keys) {
    // Each key is copied and replaced by its mask, so stored or plain keys never leave this
    // method.
    k.api_key = MaskKey(PlainKey(k.api_key));
    ojson row;
    model::to_json(row, k);
    key_rows.push_back(std::move(row));
  }
  out["api_keys"] = std::move(key_rows);
  ojson model_rows = ojson::array();
  for (const auto& m : models) {
    ojson row;
    model::to_json(row, m);
    model_rows.push_back(std::move(row));
  }
  out["models"] = std::move(model_rows);
  out["share_to_teachers"] = PolicyOn(share);
  out["allow_teacher_custom_keys"] = PolicyOn(custom);
  return out;
}

void AiSettingService::SaveSettings(std::uint64_t user_id, const std::string& role, const SaveSettingsRequest& req) {
  // Keys that could change a provider's address or headers are refused before anything is written.
  for (const auto& [provider, key] : req.api_keys) {
    const std::string text = text::Trim(key);
    // Text that starts with the bullets is let through here; step 3 accepts it only if it matches
    // the stored key's mask.
    if (!text.empty() && !KeyIsSafe(text) && text.rfind(kMaskDots, 0) != 0)
      throw service::BadRequest("API Key " + provider +
                                " hanya boleh berisi huruf, angka dan tanda . _ ~ + / = : - (tanpa spasi)");
  }
  bool policies = false;
  db_->Tx([&](pqxx::work& tx) {
    // 1. The selection.
    std::string joined;
    // {3, 7} is stored as "3,7"; an empty list stores "".
    for (std::size_t i = 0; i < req.active_model_ids.size(); ++i) {
      if (i) joined += ",";
      joined += std::to_string(req.active_model_ids[i]);
    }
    if (!repo::SelectionOf(tx, user_id)) {
      Step("failed to create setting", [&] { repo::InsertSelection(tx, user_id, joined, clock_); });
    } else {
      Step("failed to update setting", [&] { repo::UpdateSelection(tx, user_id, joined, clock_); });
    }
    // 2. The policies, by administrators only.
    if (role == "admin") {
      for (const auto& [policy, flag] :
           {std::make_pair(kShare, req.share_to_teachers), std::make_pair(kCustom, req.allow_teacher_custom_keys)}) {
        // An unset flag leaves that policy as stored.
        if (!flag) continue;
        const std::string value = *flag ? "true" : "false";
        const auto id = repo::PolicyRowID(tx, policy.key);
        if (!id) {
          Step(std::string("failed to save ") + policy.name + " policy",
               [&] { repo::InsertPolicy(tx, policy.key, value, policy.label, clock_); });
        } else {
          Step(std::string("failed to update ") + policy.name + " policy",
               [&] { repo::UpdatePolicy(tx, *id, value, clock_); });
        }
        policies = true;
      }
    }
    // 3. The keys.
    for (const auto& [provider, key] : req.api_keys) {
      const std::string text = text::Trim(key);
      const auto row = repo::KeyOf(tx, user_id, provider);
      // A masked value must equal the current mask of the stored key, as when a form is sent back
      // unchanged. Anything else throws BadRequest, and the whole save fails.
      if (text.rfind(kMaskDots, 0) == 0) {
        // The masked form as shown: the stored key stays.
        if (row && text == MaskKey(PlainKey(row->api_key))) continue;
        throw service::BadRequest("API Key " + provider + " tidak valid: masukkan kunci lengkapnya");
      }
      std::string stored;
      // An empty key with an existing row clears it to ""; an empty key with no row writes
      // nothing.
      if (!text.empty()) {
        auto sealed = crypto::Encrypt(text);
        if (!sealed.ok()) throw std::runtime_error("failed to encrypt API key for " + provider + ": " + sealed.error);
        stored = sealed.text;
      }
      if (row) {
        Step("failed to update API key for " + provider, [&] { repo::UpdateKey(tx, row->id, stored, clock_); });
      } else if (!text.empty()) {
        Step("failed to create API key for " + provider,
             [&] { repo::InsertKey(tx, user_id, provider, stored, clock_); });
      }
    }
  });
  // Runs only after the transaction returned and only when at least one policy was written.
  if (policies && policies_changed_) policies_changed_();
}

AiModelService::AiModelService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

std::vector<model::AiModel> AiModelService::GetAll() {
  return db_->Tx([](pqxx::work& tx) { return repo::AllModels(tx); });
}

std::vector<model::AiModel> AiModelService::GetActive() {
  return db_->Tx([](pqxx::work& tx) { return repo::ActiveModelsByName(tx); });
}

namespace {

void CheckModelCode(const std::string& code) {
  if (!ModelCodeIsSafe(code))
    throw service::BadRequest("Kode model hanya boleh berisi huruf, angka dan tanda . _ ~ - : / @ + (tanpa spasi)");
}

}  // namespace

// The code is checked before the insert; the model returned is the one built here from the
// request.
model::AiModel AiModelService::Create(const CreateAiModelRequest& req) {
  CheckModelCode(req.code);
  model::AiModel m;
  m.name = req.name;
  m.provider = req.provider;
  m.code = req.code;
  m.is_active = req.is_active;
  db_->Tx([&](pqxx::work& tx) { repo::InsertModel(tx, m, clock_); });
  return m;
}

void AiModelService::Update(std::uint64_t id, const UpdateAiModelRequest& req) {
  // Empty name, provider or code leave those fields unchanged, while is_active is always passed
  // on.
  if (!req.code.empty()) CheckModelCode(req.code);
  repo::ModelChanges ch;
  if (!req.name.empty()) ch.name = req.name;
  if (!req.provider.empty()) ch.provider = req.provider;
  if (!req.code.empty()) ch.code = req.code;
  ch.is_active = req.is_active;
  db_->Tx([&](pqxx::work& tx) { repo::UpdateModel(tx, id, ch, clock_); });
}

void AiModelService::Delete(std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) { repo::DeleteModel(tx, id); });
}

void AiModelService::BulkDelete(const std::vector<std::uint64_t>& ids) {
  db_->Tx([&](pqxx::work& tx) { repo::DeleteModels(tx, ids); });
}

}  // namespace ai
