/*
 * Serves the level, program and class (group) routes by binding a request, checking the "classes"
 * privilege for every write, and calling MasterDataService inside Serve, with Answers giving the
 * failure status and message prefix. List, Delete and BulkDelete are shared by all three kinds and
 * take a Texts table plus a lambda that calls the matching service method. Create and update are
 * written out per kind because their request types and models differ. Levels and programs share
 * CodeNameRequest, while groups also carry a required level and an optional program. The three
 * list handlers never call Allowed.
 */
#include "internal/handler/admin/master_data/class_handler.h"

#include <optional>
#include <vector>

#include "internal/handler/common/bind.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/model/models.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::master_data {

namespace {

using ojson = nlohmann::ordered_json;

// Body of a level or program create or update. Both fields are marked required, so when either is
// missing BindJSON returns false and the handler stops before the service is called.
struct CodeNameRequest {
  std::string code;
  std::string name;
};

// Built once, on first use, as a function-local static and reused by every request. The second
// argument is the JSON key. The third is the field name in the same capitalised form the
// institution handler passes to BindError::Rules.
const binding::Schema<CodeNameRequest>& CodeNameSchema() {
  static const auto schema = binding::Schema<CodeNameRequest>()
                                 .Field(&CodeNameRequest::code, "code", "Code", "required")
                                 .Field(&CodeNameRequest::name, "name", "Name", "required");
  return schema;
}

// level_id starts at 0 and is required. program_id stays empty when absent and is passed on as the
// optional, so a class can exist without a program.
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

// Converts each record through its nlohmann conversion, in service order. Because arr starts as an
// array, an empty result is sent as [] rather than null.
template <class R>
ojson ListJSON(const std::vector<R>& items) {
  ojson arr = ojson::array();
  for (const auto& it : items) arr.push_back(it);
  return arr;
}

// One kind of code-and-name record (levels, programs): the five operations
// differ only in their texts and service calls.
struct Texts {
  // Every *_failed text ends in ": " and is handed to Answers as the failure message prefix; the
  // other texts are success messages.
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

// The initialisers are positional and follow the field order of Texts (loaded, load_failed,
// created, create_failed and so on). Swapping two of them would still compile, because every field
// is a plain char pointer.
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

// load may be any callable that returns a vector of records; a failure answers 500 with
// load_failed.
template <class F>
void List(httpx::Context& c, const Texts& t, F&& load) {
  Serve(c, Answers().All(500, t.load_failed), [&] { response::Success(c, t.loaded, ListJSON(load())); });
}

// The id is parsed with LenientPathID inside Serve, and any failure answers 400 with delete_failed
// rather than 500.
template <class F>
void Delete(httpx::Context& c, const Texts& t, F&& remove) {
  Serve(c, Answers().All(400, t.delete_failed), [&] {
    remove(LenientPathID(c.req.Param("id")));
    response::Success(c, t.deleted);
  });
}

// BindIds runs before Serve, so a malformed id list is answered there and remove is never called.
// failure_status is a parameter, but all three callers in this file pass 400.
template <class F>
void BulkDelete(httpx::Context& c, const Texts& t, int failure_status, F&& remove) {
  std::vector<std::uint64_t> ids;
  if (!BindIds(c, ids)) return;
  Serve(c, Answers().All(failure_status, t.bulk_failed), [&] {
    remove(ids);
    response::Success(c, t.bulk_deleted);
  });
}

}  // namespace

ClassHandler::ClassHandler(std::shared_ptr<::master_data::MasterDataService> service,
                           std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

// privileges_ is dereferenced with no null check, so the constructor must be given one. When this
// returns false, the handler returns without writing a reply itself.
bool ClassHandler::Allowed(httpx::Context& c) { return RequirePrivilege(c, *privileges_, "classes"); }

// ---- levels ----

void ClassHandler::GetLevels(httpx::Context& c) {
  List(c, kLevelTexts, [&] { return service_->GetLevels(); });
}

// The privilege is checked before the body, so a caller without it never sees validation errors.
// Only code and name are copied into the model, and Created is given the record that CreateLevel
// returns.
void ClassHandler::CreateLevel(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  Serve(c, Answers().All(500, kLevelTexts.create_failed), [&] {
    model::Level rec;
    rec.code = req.code;
    rec.name = req.name;
    Created(c, kLevelTexts.created, service_->CreateLevel(rec));
  });
}

// The service gets a column map that always holds both columns, so every update rewrites code and
// name together.
void ClassHandler::UpdateLevel(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  Serve(c, Answers().All(500, kLevelTexts.update_failed), [&] {
    service_->UpdateLevel(LenientPathID(c.req.Param("id")), {{"code", req.code}, {"name", req.name}});
    response::Success(c, kLevelTexts.updated);
  });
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

// Same steps as CreateLevel, using the program texts and model.
void ClassHandler::CreateProgram(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  Serve(c, Answers().All(500, kProgramTexts.create_failed), [&] {
    model::Program rec;
    rec.code = req.code;
    rec.name = req.name;
    Created(c, kProgramTexts.created, service_->CreateProgram(rec));
  });
}

void ClassHandler::UpdateProgram(httpx::Context& c) {
  if (!Allowed(c)) return;
  CodeNameRequest req;
  if (!binding::BindJSON(c, CodeNameSchema(), req)) return;
  Serve(c, Answers().All(500, kProgramTexts.update_failed), [&] {
    service_->UpdateProgram(LenientPathID(c.req.Param("id")), {{"code", req.code}, {"name", req.name}});
    response::Success(c, kProgramTexts.updated);
  });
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
  Serve(c, Answers().All(500, kGroupTexts.create_failed), [&] {
    model::Group rec;
    rec.level_id = req.level_id;
    rec.program_id = req.program_id;
    rec.code = req.code;
    rec.name = req.name;
    Created(c, kGroupTexts.created, service_->CreateGroup(rec));
  });
}

// program_id is put in the map even when empty, so the service receives all four columns on every
// update.
void ClassHandler::UpdateGroup(httpx::Context& c) {
  if (!Allowed(c)) return;
  GroupRequest req;
  if (!binding::BindJSON(c, GroupSchema(), req)) return;
  Serve(c, Answers().All(500, kGroupTexts.update_failed), [&] {
    service_->UpdateGroup(
        LenientPathID(c.req.Param("id")),
        {{"level_id", req.level_id}, {"program_id", req.program_id}, {"code", req.code}, {"name", req.name}});
    response::Success(c, kGroupTexts.updated);
  });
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
