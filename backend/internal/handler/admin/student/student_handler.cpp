#include "internal/handler/admin/student/student_handler.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "internal/database/database.h"
#include "internal/middleware/identity.h"
#include "internal/service/student/student_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"
#include "internal/utils/scope/scope.h"
#include "internal/utils/xlsx/reader.h"
#include "internal/utils/xlsx/workbook.h"

namespace handler::student {

namespace {

using nlohmann::json;
using ::student::BadRequestError;
using ::student::NotFoundError;

// The bodies bind straight into the service's inputs: the fields are the same.
using CreateRequest = ::student::CreateInput;
using UpdateRequest = ::student::UpdateInput;

struct BulkDeleteRequest {
  std::vector<std::uint64_t> ids;
};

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

const binding::Schema<BulkDeleteRequest>& BulkDeleteSchema() {
  static const auto schema =
      binding::Schema<BulkDeleteRequest>().Field(&BulkDeleteRequest::ids, "ids", "IDs", "required,min=1");
  return schema;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A path id: a decimal integer with an optional sign. A negative id names no
// student and reads as 0.
std::optional<std::uint64_t> PathID(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!AllDigits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc()) return std::nullopt;
  return negative ? 0 : v;
}

// A query parameter that names an id: nullopt when absent or empty; false in
// ok when it is not a whole number.
std::optional<std::uint64_t> QueryID(const httpx::Request& req, const char* key, bool& ok) {
  const std::string v = req.Query(key);
  if (v.empty()) return std::nullopt;
  if (!AllDigits(v)) {
    ok = false;
    return std::nullopt;
  }
  std::uint64_t out = 0;
  if (std::from_chars(v.data(), v.data() + v.size(), out).ec != std::errc()) ok = false;
  return out;
}

int QueryInt(const httpx::Request& req, const char* key, int fallback, bool& ok) {
  const std::string v = req.Query(key);
  if (v.empty()) return fallback;
  long long out = 0;
  const char* first = v.data() + (v[0] == '+' ? 1 : 0);
  auto res = std::from_chars(first, v.data() + v.size(), out);
  if (res.ec != std::errc() || res.ptr != v.data() + v.size()) {
    ok = false;
    return fallback;
  }
  if (out > 1000000000LL) return 1000000000;
  if (out < -1000000000LL) return -1000000000;
  return static_cast<int>(out);
}

bool IsForm(const httpx::Request& req) {
  const std::string ctype = req.Header("Content-Type");
  auto starts = [&](const char* p) {
    const std::string_view sv(p);
    if (ctype.size() < sv.size()) return false;
    return std::equal(sv.begin(), sv.end(), ctype.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  return starts("multipart/form-data") || starts("application/x-www-form-urlencoded");
}

// The text fields of a form as a JSON object for the same schema as a JSON
// body: id fields that hold a whole number become numbers, empty ones are left out.
json FormAsJSON(const httpx::Request& req, std::initializer_list<const char*> text_fields,
                std::initializer_list<const char*> id_fields) {
  json out = json::object();
  for (const char* f : text_fields) {
    if (auto v = req.FormValue(f)) out[f] = *v;
  }
  for (const char* f : id_fields) {
    auto v = req.FormValue(f);
    if (!v || v->empty()) continue;
    std::uint64_t n = 0;
    if (AllDigits(*v) && std::from_chars(v->data(), v->data() + v->size(), n).ec == std::errc()) {
      out[f] = n;
    } else {
      out[f] = *v;  // the schema reports the wrong kind
    }
  }
  return out;
}

// Binds a JSON body or a form into out; on failure writes the 400 answer.
template <class T>
bool BindBodyOrForm(httpx::Context& c, const binding::Schema<T>& schema, T& out,
                    std::initializer_list<const char*> text_fields, std::initializer_list<const char*> id_fields) {
  if (!IsForm(c.req)) return binding::BindJSON(c, schema, out);
  if (auto err = schema.Bind(FormAsJSON(c.req, text_fields, id_fields), out)) {
    response::ValidationError(c, *err);
    return false;
  }
  return true;
}

std::optional<::student::Photo> FormPhoto(const httpx::Request& req, const char* field) {
  if (!IsForm(req)) return std::nullopt;
  const httpx::MultipartPart* part = req.FormFile(field);
  if (part == nullptr) return std::nullopt;
  return ::student::Photo{part->filename, part->data};
}

// The class scope of the caller; writes a 500 answer and returns nullopt when
// it cannot be read.
std::optional<::student::Scope> CallerScope(httpx::Context& c, ::student::StudentService& svc,
                                            const std::string& failure) {
  try {
    return scope::GetAssignedGroupIDs(*svc.GetDB(), middleware::getAuthUserID(c), middleware::getAuthRole(c));
  } catch (const std::exception&) {
    response::Error(c, 500, failure);
    return std::nullopt;
  }
}

void Download(httpx::Context& c, const std::string& bytes, const std::string& file_name) {
  c.res.Bytes(200, xlsx::kContentType, bytes);
  c.res.headers.Set("Content-Disposition", xlsx::Attachment(file_name));
}

}  // namespace

StudentHandler::StudentHandler(std::shared_ptr<::student::StudentService> service)
    : studentService_(std::move(service)) {}

void StudentHandler::GetAll(httpx::Context& c) {
  bool ok = true;
  const auto level_id = QueryID(c.req, "level_id", ok);
  const auto group_id = QueryID(c.req, "group_id", ok);
  const auto program_id = QueryID(c.req, "program_id", ok);
  const int page = QueryInt(c.req, "page", 1, ok);
  const int per_page = QueryInt(c.req, "per_page", 20, ok);
  if (!ok) {
    response::Fail(c, 400, "Query params tidak valid");
    return;
  }
  // One connection for the caller's classes and the page.
  std::optional<database::DB::Hold> hold;
  try {
    hold.emplace(*studentService_->GetDB());
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal mengambil data siswa");
    return;
  }
  auto scope = CallerScope(c, *studentService_, "Gagal mengambil data siswa");
  if (!scope) return;
  try {
    auto result = studentService_->GetAllPaginated(*scope, c.req.Query("search"), level_id, group_id, program_id,
                                                   c.req.Query("room_name"), page, per_page);
    nlohmann::ordered_json data;
    auto& list = data["data"] = nlohmann::ordered_json::array();
    for (const auto& s : result.data) list.push_back(s.ToJSON());
    data["total"] = result.total;
    data["page"] = result.page;
    data["per_page"] = result.per_page;
    data["total_pages"] = result.total_pages;
    response::Success(c, "Data siswa berhasil diambil", std::move(data));
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal mengambil data siswa");
  }
}

void StudentHandler::GetByID(httpx::Context& c) {
  const auto id = PathID(c.req.Param("id"));
  if (!id) {
    response::Fail(c, 400, "ID tidak valid");
    return;
  }
  auto scope = CallerScope(c, *studentService_, "Gagal mengambil data siswa");
  if (!scope) return;
  try {
    response::Success(c, "Data siswa berhasil diambil", studentService_->GetByID(*scope, *id).ToJSON());
  } catch (const std::exception&) {
    response::Fail(c, 404, ::student::kStudentNotFound);
  }
}

void StudentHandler::Create(httpx::Context& c) {
  CreateRequest req;
  if (!BindBodyOrForm(c, CreateSchema(), req,
                      {"student_id", "name", "password", "session_name", "room_name", "religion", "photo_path"},
                      {"level_id", "group_id", "program_id"}))
    return;
  auto scope = CallerScope(c, *studentService_, "Gagal menambahkan siswa");
  if (!scope) return;
  try {
    studentService_->Create(*scope, FormPhoto(c.req, "photo"), req);
    c.res.Json(201, response::ApiResponse{"success", "Siswa berhasil ditambahkan", std::nullopt}.ToJSON());
  } catch (const BadRequestError& e) {
    response::Fail(c, 400, e.what());
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal menambahkan siswa: " + response::ErrorText(e));
  }
}

void StudentHandler::Update(httpx::Context& c) {
  const auto id = PathID(c.req.Param("id"));
  if (!id) {
    response::Fail(c, 400, "ID Siswa tidak valid");
    return;
  }
  UpdateRequest req;
  if (!BindBodyOrForm(
          c, UpdateSchema(), req,
          {"student_id", "name", "password", "session_name", "room_name", "religion", "status", "photo_path"},
          {"level_id", "group_id", "program_id"}))
    return;
  auto scope = CallerScope(c, *studentService_, "Gagal mengupdate siswa");
  if (!scope) return;
  try {
    studentService_->Update(*scope, *id, FormPhoto(c.req, "photo"), req);
    response::Success(c, "Siswa berhasil diupdate");
  } catch (const NotFoundError& e) {
    response::Fail(c, 404, e.what());
  } catch (const BadRequestError& e) {
    response::Fail(c, 400, e.what());
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal mengupdate siswa: " + response::ErrorText(e));
  }
}

void StudentHandler::Delete(httpx::Context& c) {
  const auto id = PathID(c.req.Param("id"));
  if (!id) {
    response::Fail(c, 400, "ID tidak valid");
    return;
  }
  auto scope = CallerScope(c, *studentService_, "Gagal menghapus siswa");
  if (!scope) return;
  try {
    studentService_->Delete(*scope, *id);
    response::Success(c, "Siswa berhasil dihapus");
  } catch (const NotFoundError& e) {
    response::Fail(c, 404, e.what());
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal menghapus siswa: " + response::ErrorText(e));
  }
}

void StudentHandler::BulkDelete(httpx::Context& c) {
  BulkDeleteRequest req;
  if (!binding::BindJSON(c, BulkDeleteSchema(), req)) return;
  auto scope = CallerScope(c, *studentService_, "Gagal menghapus siswa");
  if (!scope) return;
  try {
    studentService_->BulkDelete(*scope, req.ids);
    response::Success(c, "Data siswa terpilih berhasil dihapus");
  } catch (const std::exception& e) {
    response::Error(c, 500, response::ErrorText(e));
  }
}

void StudentHandler::DownloadTemplate(httpx::Context& c) {
  try {
    Download(c, studentService_->GenerateTemplateExcel(), "Template_Import_Siswa.xlsx");
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal generate template");
  }
}

void StudentHandler::Export(httpx::Context& c) {
  auto scope = CallerScope(c, *studentService_, "Gagal export data siswa");
  if (!scope) return;
  try {
    Download(c, studentService_->ExportExcel(*scope), "Data_Siswa.xlsx");
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal export data siswa");
  }
}

void StudentHandler::Import(httpx::Context& c) {
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Fail(c, 400, "File tidak ditemukan");
    return;
  }
  auto scope = CallerScope(c, *studentService_, "Gagal memproses data excel");
  if (!scope) return;
  try {
    auto result = studentService_->ImportExcel(*scope, file->data);
    response::Success(c, "Import data siswa berhasil", result.ToJSON());
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal memproses data excel: " + response::ErrorText(e));
  }
}

void StudentHandler::UploadPhotoZip(httpx::Context& c) {
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Fail(c, 400, "File ZIP tidak ditemukan");
    return;
  }
  auto scope = CallerScope(c, *studentService_, "Gagal memproses file ZIP");
  if (!scope) return;
  try {
    auto result = studentService_->ProcessPhotoZip(*scope, file->data);
    response::Success(c, "File ZIP berhasil diekstrak dan diproses", result.ToJSON());
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal memproses file ZIP: " + response::ErrorText(e));
  }
}

}  // namespace handler::student
