/*
 * Handles the exam-room routes behind the privilege "events". A room body binds through RoomSchema
 * into RoomRequest, and ToRoom turns it into a NewRow for the service. Bulk create reuses the same
 * schema for each element of "rooms". Bulk delete goes through AnswerBulkDelete. The workbook
 * routes answer differently: export writes a bare {"error"} object on failure, and import first
 * demands a valid event_id form field and a "file" part, then maps too-many failures to 429. The
 * other routes answer every failure with 500 through handler::Serve.
 */
#include "internal/handler/admin/schedule/room_handler.h"

#include "internal/handler/admin/schedule/bulk_delete.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/schedule/room_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::schedule {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Every field of a room may be sent; none is required.
struct RoomRequest {
  // Optional and copied unchanged, so a room sent without event_id keeps an empty event.
  std::optional<std::uint64_t> event_id;
  std::string name;
  std::string code;
  // Capacity and column count default to 0 when they are not sent.
  std::int64_t capacity = 0;
  std::int64_t display_columns = 0;
  std::string ip_range;
  std::optional<bool> is_active;  // left out: the column default (active)
  std::string description;

  // A pure copy that cannot fail. The only field given special handling is is_active, which goes
  // through TakeSent together with the list of sent columns.
  model::NewRow<model::Room> ToRoom() const {
    model::NewRow<model::Room> out;
    model::Room& r = out.rec;
    r.event_id = event_id;
    r.name = name;
    r.code = code;
    r.capacity = capacity;
    r.display_columns = display_columns;
    r.ip_range = ip_range;
    model::TakeSent(is_active, r.is_active, "is_active", out.sent);
    r.description = description;
    return out;
  }
};

const binding::Schema<RoomRequest>& RoomSchema() {
  static const auto schema = binding::Schema<RoomRequest>()
                                 .Field(&RoomRequest::event_id, "event_id", "EventID")
                                 .Field(&RoomRequest::name, "name", "Name")
                                 .Field(&RoomRequest::code, "code", "Code")
                                 .Field(&RoomRequest::capacity, "capacity", "Capacity")
                                 .Field(&RoomRequest::display_columns, "display_columns", "DisplayColumns")
                                 .Field(&RoomRequest::ip_range, "ip_range", "IPRange")
                                 .Field(&RoomRequest::is_active, "is_active", "IsActive")
                                 .Field(&RoomRequest::description, "description", "Description");
  return schema;
}

struct BulkCreateRequest {
  std::vector<RoomRequest> rooms;
};

// Each element of "rooms" is bound with the single-room schema, so the rules for one room and for
// a batch are the same.
const binding::Schema<BulkCreateRequest>& BulkCreateSchema() {
  static const auto schema =
      binding::Schema<BulkCreateRequest>().List(&BulkCreateRequest::rooms, "rooms", "Rooms", RoomSchema());
  return schema;
}

// Text that is not a whole number gives 0, which matches no row.
std::uint64_t IdParam(httpx::Context& c) { return handler::LenientPathID(c.req.Param("id")); }

}  // namespace

RoomHandler::RoomHandler(std::shared_ptr<::schedule::RoomService> service,
                         std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

bool RoomHandler::Allowed(httpx::Context& c) { return handler::RequirePrivilege(c, *privileges_, "events"); }

void RoomHandler::Index(httpx::Context& c) {
  if (!Allowed(c)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    ojson list = ojson::array();
    for (const auto& r : service_->GetAll()) list.push_back(r);
    response::Success(c, "Rooms fetched", std::move(list));
  });
}

void RoomHandler::ExportExcel(httpx::Context& c) {
  if (!Allowed(c)) return;
  // Missing, not a whole number or out of range: every room, file number 0.
  const std::uint64_t event_id = handler::ParseUint(c.req.Query("event_id"), INT64_MAX).value_or(0);
  // For example, event_id=7 gives "Template_Ruang_Ujian_7.xlsx", and event_id=abc gives
  // "Template_Ruang_Ujian_0.xlsx" with every room.
  try {
    handler::SendWorkbook(c, "Template_Ruang_Ujian_" + std::to_string(event_id) + ".xlsx",
                          service_->ExportExcel(event_id));
  } catch (const std::exception& e) {
    // A bare object with ErrorText, not the envelope and not Serve's mapping; the status is 500
    // for every kind of failure.
    c.res.Json(500, ojson{{"error", response::ErrorText(e)}});
  }
}

void RoomHandler::Create(httpx::Context& c) {
  if (!Allowed(c)) return;
  RoomRequest req;
  if (!binding::BindJSON(c, RoomSchema(), req)) return;
  handler::Serve(c, handler::Answers().All(500),
                 [&] { handler::Created(c, "Room created successfully", service_->Create(req.ToRoom())); });
}

void RoomHandler::BulkCreate(httpx::Context& c) {
  if (!Allowed(c)) return;
  BulkCreateRequest req;
  if (!binding::BindJSON(c, BulkCreateSchema(), req)) return;
  std::vector<model::NewRow<model::Room>> rooms;
  // Every room is converted before Serve runs. Because conversion cannot fail, the service
  // receives the whole batch or is not called at all.
  rooms.reserve(req.rooms.size());
  for (const auto& r : req.rooms) rooms.push_back(r.ToRoom());
  handler::Serve(c, handler::Answers().All(500), [&] {
    service_->BulkCreate(rooms);
    // Answers 201 with the envelope and no data, unlike Created, which carries the new row.
    c.res.Json(201, response::ApiResponse{"success", "Rooms created successfully", std::nullopt}.ToJSON());
  });
}

void RoomHandler::BulkDelete(httpx::Context& c) {
  if (!Allowed(c)) return;
  // The format has one %zu, which AnswerBulkDelete fills with the deleted count when the service
  // gives no warning.
  AnswerBulkDelete(c, "%zu Ruangan berhasil dihapus",
                   [&](const std::vector<std::uint64_t>& ids) { return service_->BulkDelete(ids); });
}

void RoomHandler::ImportExcel(httpx::Context& c) {
  if (!Allowed(c)) return;
  const auto event_text = c.req.FormValue("event_id");
  // A missing field, text that is not a whole number, and "0" all end as 0 and get the same 400
  // answer below.
  const std::uint64_t event_id = event_text ? handler::ParseUint(*event_text, INT64_MAX).value_or(0) : 0;
  if (event_id == 0) {
    response::Error(c, 400, "Event ID wajib diisi dan harus valid");
    return;
  }
  const httpx::MultipartPart* file = c.req.FormFile("file");
  // The file is looked up only after the event id passes, so a request that lacks both reports the
  // event id.
  if (file == nullptr) {
    response::Error(c, 400, "File Excel tidak ditemukan pada request");
    return;
  }
  // Failures answer 500 with the prefix put before the error text, except failures that TooMany
  // maps to 429.
  handler::Serve(c, handler::Answers().All(500, "Gagal mengimpor data ruangan: ").TooMany(429), [&] {
    // The raw bytes of the uploaded part go to the service, and the import summary it returns
    // becomes the data.
    const auto result = service_->ImportExcel(event_id, file->data);
    response::Success(c, "Data ruangan berhasil diimpor", result.ToJSON());
  });
}

void RoomHandler::Update(httpx::Context& c) {
  if (!Allowed(c)) return;
  json columns;
  if (!binding::BindMap(c, columns)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    // Like events, the raw column map is passed on, and the service chooses the columns it
    // applies.
    service_->Update(IdParam(c), columns);
    response::Success(c, "Room updated successfully");
  });
}

void RoomHandler::Delete(httpx::Context& c) {
  if (!Allowed(c)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    // An unreadable id reaches the service as 0.
    service_->Delete(IdParam(c));
    response::Success(c, "Room deleted successfully");
  });
}

}  // namespace handler::schedule
