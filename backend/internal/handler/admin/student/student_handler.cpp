/*
 * Serves the student admin routes. Each route checks the "students" privilege, but only when a
 * privilege service was given. Path ids, queries and bodies are then checked before any service
 * call. Most routes next fetch the caller's scope, a list of ids derived from the signed-in user
 * and role, and pass it to the service. The exceptions are the template download, which takes
 * none, and GetAll, which passes the user and role directly. Failures map through Answers tables:
 * not found 404, bad request 400, a service refusal 409, and anything else 500 prefixed with the
 * route's sentence.
 */
#include "internal/handler/admin/student/student_handler.h"

#include <optional>
#include <string>

#include "internal/handler/common/bind.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/student/student_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::student {

namespace {

// The bodies bind straight into the service's inputs: the fields are the same.
using CreateRequest = ::student::CreateInput;
using UpdateRequest = ::student::UpdateInput;

// Five fields are required on create; program, session, room, religion and photo path may be left
// out.
const binding::Schema<CreateRequest>& CreateSchema() {
  static const auto schema = binding::Schema<CreateRequest>()
                                 .Field(&CreateRequest::student_id, "student_id", "StudentID", "required")
                                 .Field(&CreateRequest::name, "name", "Name", "required")
                                 .Field(&CreateRequest::password, "password", "Password", "required")
                                 .Field(&CreateRequest::level_id, "level_id", "LevelID", "required")
                                 .Field(&CreateRequest::group_id, "group_id", "GroupID", "required")
                                 .Field(&CreateRequest::program_id, "program_id", "ProgramID")
                                 .Field(&CreateRequest::session_name, "session_name", "SessionName")
                                 .Field(&CreateRequest::room_name, "room_name", "RoomName")
                                 .Field(&CreateRequest::religion, "religion", "Religion")
                                 .Field(&CreateRequest::photo_path, "photo_path", "PhotoPath");
  return schema;
}

// No field is required on update, and status can be set only here.
const binding::Schema<UpdateRequest>& UpdateSchema() {
  static const auto schema = binding::Schema<UpdateRequest>()
                                 .Field(&UpdateRequest::student_id, "student_id", "StudentID")
                                 .Field(&UpdateRequest::name, "name", "Name")
                                 .Field(&UpdateRequest::password, "password", "Password")
                                 .Field(&UpdateRequest::level_id, "level_id", "LevelID")
                                 .Field(&UpdateRequest::group_id, "group_id", "GroupID")
                                 .Field(&UpdateRequest::program_id, "program_id", "ProgramID")
                                 .Field(&UpdateRequest::session_name, "session_name", "SessionName")
                                 .Field(&UpdateRequest::room_name, "room_name", "RoomName")
                                 .Field(&UpdateRequest::religion, "religion", "Religion")
                                 .Field(&UpdateRequest::status, "status", "Status")
                                 .Field(&UpdateRequest::photo_path, "photo_path", "PhotoPath");
  return schema;
}

// nullopt when the request has no "photo" part, as with a JSON body. The part's bytes are copied
// into the photo's own string.
std::optional<::student::Photo> FormPhoto(const httpx::Request& req) {
  const httpx::MultipartPart* part = FormFileOf(req, "photo");
  if (part == nullptr) return std::nullopt;
  return ::student::Photo{part->filename, std::string(part->data)};
}

// A student path id: a whole number with an optional sign, where a negative
// one names no student and reads as 0; anything else is refused with 400 and
// the route's sentence.
std::optional<std::uint64_t> StudentID(httpx::Context& c, const std::string& message) {
  const std::string text = c.req.Param("id");
  std::string_view s = text;
  // The sign is noted before it is stripped. For example, "-7" parses as 7 and then reads as 0,
  // "+42" gives 42, and "abc" is refused with the message.
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  auto v = ParseUint(s);
  if (!v) {
    response::Fail(c, 400, message);
    return std::nullopt;
  }
  return negative ? 0 : *v;
}

// Route failures: a refusal of the service (a student who sat an exam) 409,
// anything else 500, both "<failure>: <cause>".
Answers Failing(const std::string& failure) {
  // Not-found and bad-request failures carry no route prefix. A refusal and any other failure are
  // prefixed with "<failure>: ".
  return Answers()
      .NotFound(404, "", Envelope::Fail)
      .BadRequest(400, "", Envelope::Fail)
      .Refused(409, failure + ": ")
      .Other(500, failure + ": ");
}

}  // namespace

StudentHandler::StudentHandler(std::shared_ptr<::student::StudentService> service)
    : studentService_(std::move(service)) {}

StudentHandler::StudentHandler(std::shared_ptr<::student::StudentService> service,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : studentService_(std::move(service)), privileges_(std::move(privileges)) {}

bool StudentHandler::Allowed(httpx::Context& c) {
  // A handler built with the one-argument constructor has no privilege service and lets every
  // caller through.
  return !privileges_ || RequirePrivilege(c, *privileges_, "students");
}

std::optional<std::vector<std::uint64_t>> StudentHandler::CallerScope(httpx::Context& c, const std::string& failure) {
  std::optional<std::vector<std::uint64_t>> scope;
  // The lookup runs inside Serve, so a failure has already been answered 500 with the sentence and
  // the scope stays empty. Callers only need to return on nullopt.
  Serve(c, Answers().AllText(500, failure),
        [&] { scope = studentService_->CallerScope(middleware::getAuthUserID(c), middleware::getAuthRole(c)); });
  return scope;
}

void StudentHandler::GetAll(httpx::Context& c) {
  if (!Allowed(c)) return;
  // StrictQuery collects bad values as it reads. A malformed value in any of the five parameters
  // gives a single 400 from the ok() check below.
  StrictQuery q(c);
  const auto level_id = q.ID("level_id");
  const auto group_id = q.ID("group_id");
  const auto program_id = q.ID("program_id");
  // Defaults: page 1 with 20 per page when the parameters are absent.
  const int page = q.Int("page", 1);
  const int per_page = q.Int("per_page", 20);
  if (!q.ok()) {
    response::Fail(c, 400, "Query params tidak valid");
    return;
  }
  Serve(c, Answers().AllText(500, "Gagal mengambil data siswa"), [&] {
    auto result = studentService_->GetAllPaginatedFor(middleware::getAuthUserID(c), middleware::getAuthRole(c),
                                                      c.req.Query("search"), level_id, group_id, program_id,
                                                      c.req.Query("room_name"), page, per_page);
    // Room for every key first: a growing object copies its fields, here the whole page.
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    // Five keys: data, total, page, per_page and total_pages.
    data.get_ref<nlohmann::ordered_json::object_t&>().reserve(5);
    auto& list = data["data"] = nlohmann::ordered_json::array();
    list.get_ref<nlohmann::ordered_json::array_t&>().reserve(result.data.size());
    for (const auto& s : result.data) list.push_back(s.ToJSON());
    data["total"] = result.total;
    data["page"] = result.page;
    data["per_page"] = result.per_page;
    data["total_pages"] = result.total_pages;
    response::Success(c, "Data siswa berhasil diambil", std::move(data));
  });
}

void StudentHandler::GetByID(httpx::Context& c) {
  if (!Allowed(c)) return;
  // The id is checked before the scope lookup, so a malformed id is refused without any service
  // call.
  const auto id = StudentID(c, "ID tidak valid");
  if (!id) return;
  auto scope = CallerScope(c, "Gagal mengambil data siswa");
  if (!scope) return;
  // Every failure of this call is answered 404 with the not-found sentence, not only a missing
  // student.
  Serve(c, Answers().AllText(404, ::student::kStudentNotFound, Envelope::Fail),
        [&] { response::Success(c, "Data siswa berhasil diambil", studentService_->GetByID(*scope, *id).ToJSON()); });
}

void StudentHandler::Create(httpx::Context& c) {
  if (!Allowed(c)) return;
  CreateRequest req;
  // The two lists split the form's fields into text fields and the three id fields.
  if (!BindBodyOrForm(c, CreateSchema(), req,
                      {"student_id", "name", "password", "session_name", "room_name", "religion", "photo_path"},
                      {"level_id", "group_id", "program_id"}))
    return;
  auto scope = CallerScope(c, "Gagal menambahkan siswa");
  if (!scope) return;
  Serve(c, Failing("Gagal menambahkan siswa"), [&] {
    // The photo is read from the form only at this point; a JSON request passes nullopt.
    studentService_->Create(*scope, FormPhoto(c.req), req);
    Created(c, "Siswa berhasil ditambahkan");
  });
}

void StudentHandler::Update(httpx::Context& c) {
  if (!Allowed(c)) return;
  // Update's refusal sentence differs from the other routes: "ID Siswa tidak valid".
  const auto id = StudentID(c, "ID Siswa tidak valid");
  if (!id) return;
  UpdateRequest req;
  if (!BindBodyOrForm(
          c, UpdateSchema(), req,
          {"student_id", "name", "password", "session_name", "room_name", "religion", "status", "photo_path"},
          {"level_id", "group_id", "program_id"}))
    return;
  auto scope = CallerScope(c, "Gagal mengupdate siswa");
  if (!scope) return;
  Serve(c, Failing("Gagal mengupdate siswa"), [&] {
    studentService_->Update(*scope, *id, FormPhoto(c.req), req);
    response::Success(c, "Siswa berhasil diupdate");
  });
}

void StudentHandler::Delete(httpx::Context& c) {
  if (!Allowed(c)) return;
  const auto id = StudentID(c, "ID tidak valid");
  if (!id) return;
  auto scope = CallerScope(c, "Gagal menghapus siswa");
  if (!scope) return;
  Serve(c, Failing("Gagal menghapus siswa"), [&] {
    studentService_->Delete(*scope, *id);
    response::Success(c, "Siswa berhasil dihapus");
  });
}

void StudentHandler::BulkDelete(httpx::Context& c) {
  if (!Allowed(c)) return;
  std::vector<std::uint64_t> ids;
  // An empty id list is refused here, before the scope lookup.
  if (!BindIds(c, ids, IdsRule::AtLeastOne)) return;
  auto scope = CallerScope(c, "Gagal menghapus siswa");
  if (!scope) return;
  // A student who sat an exam is the reason the list is refused: 409.
  Serve(c, Answers().All(500).Refused(409), [&] {
    studentService_->BulkDelete(*scope, ids);
    response::Success(c, "Data siswa terpilih berhasil dihapus");
  });
}

void StudentHandler::DownloadTemplate(httpx::Context& c) {
  if (!Allowed(c)) return;
  // The template is built without a scope, so every caller who passes the privilege gets the same
  // file.
  Serve(c, Answers().AllText(500, "Gagal generate template"),
        [&] { SendWorkbook(c, "Template_Import_Siswa.xlsx", studentService_->GenerateTemplateExcel()); });
}

void StudentHandler::Export(httpx::Context& c) {
  if (!Allowed(c)) return;
  auto scope = CallerScope(c, "Gagal export data siswa");
  if (!scope) return;
  Serve(c, Answers().AllText(500, "Gagal export data siswa"),
        [&] { SendWorkbook(c, "Data_Siswa.xlsx", studentService_->ExportExcel(*scope)); });
}

void StudentHandler::Import(httpx::Context& c) {
  if (!Allowed(c)) return;
  const httpx::MultipartPart* file = c.req.FormFile("file");
  // A missing "file" part is refused before the scope lookup.
  if (file == nullptr) {
    response::Fail(c, 400, "File tidak ditemukan");
    return;
  }
  auto scope = CallerScope(c, "Gagal memproses data excel");
  if (!scope) return;
  Serve(c,
        Answers().All(500, "Gagal memproses data excel: ").BadRequest(400, "Gagal memproses data excel: ").TooMany(429),
        [&] {
          auto result = studentService_->ImportExcel(*scope, file->data);
          response::Success(c, "Import data siswa berhasil", result.ToJSON());
        });
}

void StudentHandler::UploadPhotoZip(httpx::Context& c) {
  if (!Allowed(c)) return;
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Fail(c, 400, "File ZIP tidak ditemukan");
    return;
  }
  auto scope = CallerScope(c, "Gagal memproses file ZIP");
  if (!scope) return;
  // Every failure kind is answered 500 with the ZIP prefix; no kind maps to 400 or 409 here.
  Serve(c, Answers().All(500, "Gagal memproses file ZIP: "), [&] {
    auto result = studentService_->ProcessPhotoZip(*scope, file->data);
    response::Success(c, "File ZIP berhasil diekstrak dan diproses", result.ToJSON());
  });
}

}  // namespace handler::student
