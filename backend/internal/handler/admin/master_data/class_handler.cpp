#include "internal/handler/admin/master_data/class_handler.h"

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "internal/middleware/identity.h"
#include "internal/model/models.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::master_data {

namespace {

using ojson = nlohmann::ordered_json;

struct CodeNameRequest {
  std::string code;
  std::string name;
};

const binding::Schema<CodeNameRequest>& CodeNameSchema() {
  static const auto schema = binding::Schema<CodeNameRequest>()
                                 .Field(&CodeNameRequest::code, "code", "Code", "required")
                                 .Field(&CodeNameRequest::name, "name", "Name", "required");
  return schema;
}

struct GroupRequest {
  std::uint64_t level_id = 0;
  std::optional<std::uint64_t> program_id;
  std::string code;
  std::string name;
};

const binding::Schema<GroupRequest>& GroupSchema() {
  static const auto schema = binding::Schema<GroupRequest>()
                                 .Field(&GroupRequest::level_id, "level_id", "LevelID", "required")
                                 .Field(&GroupRequest::program_id, "program_id", "ProgramID")
                                 .Field(&GroupRequest::code, "code", "Code", "required")
                                 .Field(&GroupRequest::name, "name", "Name", "required");
  return schema;
}

struct BulkDeleteRequest {
  std::vector<std::uint64_t> ids;
};

const binding::Schema<BulkDeleteRequest>& BulkDeleteSchema() {
  static const auto schema =
      binding::Schema<BulkDeleteRequest>().Field(&BulkDeleteRequest::ids, "ids", "IDs", "required");
  return schema;
}

// The text of a failure as the answers carry it.
std::string Why(const std::exception& e) { return response::ErrorText(e); }

template <class R>
ojson ListJSON(const std::vector<R>& items) {
  ojson arr = ojson::array();
  for (const auto& it : items) arr.push_back(it);
  return arr;
}

// One kind of code-and-name record (levels, programs): the five operations
// differ only in their texts and service calls.
struct Texts {
  const char* loaded;
  const char* load_failed;
  const char* created;
  const char* create_failed;
  const char* updated;
  const char* update_failed;
  const char* deleted;
  const char* delete_failed;
  const char* bulk_deleted;
  const char* bulk_failed;
};

constexpr Texts kLevelTexts{
    "Berhasil memuat data tingkat",      "Gagal memuat data tingkat: ", "Tingkat berhasil ditambahkan",
    "Gagal menambahkan tingkat: ",       "Tingkat berhasil diperbarui", "Gagal memperbarui tingkat: ",
    "Tingkat berhasil dihapus",          "Gagal menghapus tingkat: ",   "Tingkat terpilih berhasil dihapus",
    "Gagal menghapus beberapa tingkat: "};
constexpr Texts kProgramTexts{
    "Berhasil memuat data jurusan",      "Gagal memuat data jurusan: ", "Jurusan berhasil ditambahkan",
    "Gagal menambahkan jurusan: ",       "Jurusan berhasil diperbarui", "Gagal memperbarui jurusan: ",
    "Jurusan berhasil dihapus",          "Gagal menghapus jurusan: ",   "Jurusan terpilih berhasil dihapus",
    "Gagal menghapus beberapa jurusan: "};
constexpr Texts kGroupTexts{"Berhasil memuat data kelas/rombel",      "Gagal memuat data kelas/rombel: ",
                            "Kelas/rombel berhasil ditambahkan",      "Gagal menambahkan kelas/rombel: ",
                            "Kelas/rombel berhasil diperbarui",       "Gagal memperbarui kelas/rombel: ",
                            "Kelas/rombel berhasil dihapus",          "Gagal menghapus kelas/rombel: ",
                            "Kelas/rombel terpilih berhasil dihapus", "Gagal menghapus beberapa kelas/rombel: "};

template <class F>
void List(httpx::Context& c, const Texts& t, F&& load) {
  try {
    response::Success(c, t.loaded, ListJSON(load()));
  } catch (const std::exception& e) {
    response::Error(c, 500, t.load_failed + Why(e));
  }
}

template <class F>
void Delete(httpx::Context& c, const Texts& t, F&& remove) {
  try {
    remove(LenientPathID(c.req.Param("id")));
    response::Success(c, t.deleted);
  } catch (const std::exception& e) {
    response::Error(c, 400, t.delete_failed + Why(e));
  }
}

template <class F>
void BulkDelete(httpx::Context& c, const Texts& t, int failure_status, F&& remove) {
  BulkDeleteRequest req;
  if (!binding::BindJSON(c, BulkDeleteSchema(), req)) return;
  try {
    remove(req.ids);
    response::Success(c, t.bulk_deleted);
  } catch (const std::exception& e) {
    response::Error(c, failure_status, t.bulk_failed + Why(e));
  }
}

}  // namespace

std::uint64_t LenientPathID(const std::string& text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < 0) return 0;
  return static_cast<std::uint64_t>(v);
}

bool RequirePrivilege(httpx::Context& c, ::master_data::PrivilegeService& privileges, const std::string& key) {
  if (privileges.CanAccess(middleware::getAuthRole(c), key)) return true;
  response::Fail(c, 403, "Access denied");
  return false;
}

void Created(httpx::Context& c, const std::string& message, nlohmann::ordered_json data) {
  c.res.Json(201, response::ApiResponse{"success", message, std::move(data)}.ToJSON());
}

ClassHandler::ClassHandler(std::shared_ptr<::master_data::MasterDataService> service,
                           std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

bool ClassHandler::Allowed(httpx::Context& c) { return RequirePrivilege(c, *privileges_, "classes"); }

// ---- levels ----

void ClassHandler::GetLevels(httpx::Context& c) {
  List(c, kLevelTexts, [&] { return service_->GetLevels(); });
}

void ClassHandler::CreateLevel(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  try {
    model::Level rec;
    rec.code = req.code;
    rec.name = req.name;
    Created(c, kLevelTexts.created, service_->CreateLevel(rec));
  } catch (const std::exception& e) {
    response::Error(c, 500, kLevelTexts.create_failed + Why(e));
  }
}

void ClassHandler::UpdateLevel(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  try {
    service_->UpdateLevel(LenientPathID(c.req.Param("id")), {{"code", req.code}, {"name", req.name}});
    response::Success(c, kLevelTexts.updated);
  } catch (const std::exception& e) {
    response::Error(c, 500, kLevelTexts.update_failed + Why(e));
  }
}

void ClassHandler::DeleteLevel(httpx::Context& c) {
  if (!Allowed(c)) return;
  Delete(c, kLevelTexts, [&](std::uint64_t id) { service_->DeleteLevel(id); });
}

void ClassHandler::BulkDeleteLevels(httpx::Context& c) {
  if (!Allowed(c)) return;
  BulkDelete(c, kLevelTexts, 400, [&](const std::vector<std::uint64_t>& ids) { service_->DeleteBatchLevels(ids); });
}

// ---- programs ----

void ClassHandler::GetPrograms(httpx::Context& c) {
  List(c, kProgramTexts, [&] { return service_->GetPrograms(); });
}

void ClassHandler::CreateProgram(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  try {
    model::Program rec;
    rec.code = req.code;
    rec.name = req.name;
    Created(c, kProgramTexts.created, service_->CreateProgram(rec));
  } catch (const std::exception& e) {
    response::Error(c, 500, kProgramTexts.create_failed + Why(e));
  }
}

void ClassHandler::UpdateProgram(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  try {
    service_->UpdateProgram(LenientPathID(c.req.Param("id")), {{"code", req.code}, {"name", req.name}});
    response::Success(c, kProgramTexts.updated);
  } catch (const std::exception& e) {
    response::Error(c, 500, kProgramTexts.update_failed + Why(e));
  }
}

void ClassHandler::DeleteProgram(httpx::Context& c) {
  if (!Allowed(c)) return;
  Delete(c, kProgramTexts, [&](std::uint64_t id) { service_->DeleteProgram(id); });
}

void ClassHandler::BulkDeletePrograms(httpx::Context& c) {
  if (!Allowed(c)) return;
  BulkDelete(c, kProgramTexts, 400, [&](const std::vector<std::uint64_t>& ids) { service_->DeleteBatchPrograms(ids); });
}

// ---- classes ----

void ClassHandler::GetGroups(httpx::Context& c) {
  List(c, kGroupTexts, [&] { return service_->GetGroups(); });
}

void ClassHandler::CreateGroup(httpx::Context& c) {
  if (!Allowed(c)) return;
  GroupRequest req;
  if (!binding::BindJSON(c, GroupSchema(), req)) return;
  try {
    model::Group rec;
    rec.level_id = req.level_id;
    rec.program_id = req.program_id;
    rec.code = req.code;
    rec.name = req.name;
    Created(c, kGroupTexts.created, service_->CreateGroup(rec));
  } catch (const std::exception& e) {
    response::Error(c, 500, kGroupTexts.create_failed + Why(e));
  }
}

void ClassHandler::UpdateGroup(httpx::Context& c) {
  if (!Allowed(c)) return;
  GroupRequest req;
  if (!binding::BindJSON(c, GroupSchema(), req)) return;
  try {
    service_->UpdateGroup(
        LenientPathID(c.req.Param("id")),
        {{"level_id", req.level_id}, {"program_id", req.program_id}, {"code", req.code}, {"name", req.name}});
    response::Success(c, kGroupTexts.updated);
  } catch (const std::exception& e) {
    response::Error(c, 500, kGroupTexts.update_failed + Why(e));
  }
}

void ClassHandler::DeleteGroup(httpx::Context& c) {
  if (!Allowed(c)) return;
  Delete(c, kGroupTexts, [&](std::uint64_t id) { service_->DeleteGroup(id); });
}

void ClassHandler::BulkDeleteGroups(httpx::Context& c) {
  if (!Allowed(c)) return;
  BulkDelete(c, kGroupTexts, 400, [&](const std::vector<std::uint64_t>& ids) { service_->DeleteBatchGroups(ids); });
}

}  // namespace handler::master_data
