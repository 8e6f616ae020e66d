#include "internal/handler/admin/master_data/subject_handler.h"

#include <optional>
#include <vector>

#include "internal/handler/admin/master_data/class_handler.h"
#include "internal/model/models.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"
#include "internal/utils/xlsx/workbook.h"

namespace handler::master_data {

namespace {

using ojson = nlohmann::ordered_json;

struct SubjectRequest {
  std::string code;
  std::string name;
  std::string category;
  std::optional<std::uint64_t> program_id;
};

const binding::Schema<SubjectRequest>& SubjectSchema() {
  static const auto schema = binding::Schema<SubjectRequest>()
                                 .Field(&SubjectRequest::code, "code", "Code", "required")
                                 .Field(&SubjectRequest::name, "name", "Name", "required")
                                 .Field(&SubjectRequest::category, "category", "Category", "required")
                                 .Field(&SubjectRequest::program_id, "program_id", "ProgramID");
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

void Workbook(httpx::Context& c, const std::string& file_name, std::string bytes) {
  c.res.headers.Set("Content-Disposition", xlsx::Attachment(file_name));
  c.res.Bytes(200, xlsx::kContentType, std::move(bytes));
}

}  // namespace

SubjectHandler::SubjectHandler(std::shared_ptr<::master_data::MasterDataService> service,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

bool SubjectHandler::Allowed(httpx::Context& c) { return RequirePrivilege(c, *privileges_, "subjects"); }

void SubjectHandler::GetSubjects(httpx::Context& c) {
  try {
    ojson list = ojson::array();
    for (const auto& s : service_->GetSubjects(c.req.Query("has_bank") == "true")) list.push_back(s);
    response::Success(c, "Berhasil memuat data mata pelajaran", std::move(list));
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal memuat data mata pelajaran: " + response::ErrorText(e));
  }
}

void SubjectHandler::ExportSubjects(httpx::Context& c) {
  try {
    std::string bytes = service_->ExportSubjects();
    Workbook(c, "Data_Mata_Pelajaran_" + xlsx::FileStamp(service_->Now()) + ".xlsx", std::move(bytes));
  } catch (const xlsx::WriteError&) {
    response::Error(c, 500, "Gagal menulis file ekspor");
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal mengekspor data mata pelajaran: " + response::ErrorText(e));
  }
}

void SubjectHandler::DownloadTemplate(httpx::Context& c) {
  try {
    Workbook(c, "Template_Mapel.xlsx", service_->SubjectTemplate());
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal membuat template");
  }
}

void SubjectHandler::CreateSubject(httpx::Context& c) {
  if (!Allowed(c)) return;
  SubjectRequest req;
  if (!binding::BindJSON(c, SubjectSchema(), req)) return;
  try {
    model::Subject rec;
    rec.code = req.code;
    rec.name = req.name;
    rec.category = req.category;
    rec.program_id = req.program_id;
    service_->CreateSubject(rec);
    Created(c, "Mata pelajaran berhasil ditambahkan", rec);
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal menambahkan mata pelajaran: " + response::ErrorText(e));
  }
}

void SubjectHandler::ImportSubjects(httpx::Context& c) {
  if (!Allowed(c)) return;
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Error(c, 400, "File tidak ditemukan");
    return;
  }
  try {
    service_->ImportSubjectsExcel(file->data);
    response::Success(c, "Mata Pelajaran berhasil diimpor");
  } catch (const std::exception& e) {
    response::Error(c, 400, response::ErrorText(e));
  }
}

void SubjectHandler::UpdateSubject(httpx::Context& c) {
  if (!Allowed(c)) return;
  SubjectRequest req;
  if (!binding::BindJSON(c, SubjectSchema(), req)) return;
  try {
    service_->UpdateSubject(
        LenientPathID(c.req.Param("id")),
        {{"code", req.code}, {"name", req.name}, {"category", req.category}, {"program_id", req.program_id}});
    response::Success(c, "Mata pelajaran berhasil diperbarui");
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal memperbarui mata pelajaran: " + response::ErrorText(e));
  }
}

void SubjectHandler::DeleteSubject(httpx::Context& c) {
  if (!Allowed(c)) return;
  try {
    service_->DeleteSubject(LenientPathID(c.req.Param("id")));
    response::Success(c, "Mata pelajaran berhasil dihapus");
  } catch (const std::exception& e) {
    response::Error(c, 400, "Gagal menghapus mata pelajaran: " + response::ErrorText(e));
  }
}

void SubjectHandler::BulkDeleteSubjects(httpx::Context& c) {
  if (!Allowed(c)) return;
  BulkDeleteRequest req;
  if (!binding::BindJSON(c, BulkDeleteSchema(), req)) return;
  try {
    service_->DeleteBatchSubjects(req.ids);
    response::Success(c, "Mata pelajaran terpilih berhasil dihapus");
  } catch (const std::exception& e) {
    // 500 here, where the bulk deletes of levels, programs and classes answer 400.
    response::Error(c, 500, "Gagal menghapus beberapa mata pelajaran: " + response::ErrorText(e));
  }
}

}  // namespace handler::master_data
