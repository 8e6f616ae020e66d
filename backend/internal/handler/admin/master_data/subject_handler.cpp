/*
 * Handles the subject routes (list, Excel export and template, create, import, update, delete and
 * bulk delete), each calling MasterDataService. Reads need no privilege. Every write checks
 * "subjects" through Allowed, then binds or fetches its input, then runs the service call inside
 * Serve. The export has its own try block, so a failure while writing the workbook gets a message
 * of its own.
 */
#include "internal/handler/admin/master_data/subject_handler.h"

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
#include "internal/utils/xlsx/workbook.h"

namespace handler::master_data {

namespace {

using ojson = nlohmann::ordered_json;

// code, name and category are required by SubjectSchema; program_id is optional.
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

}  // namespace

SubjectHandler::SubjectHandler(std::shared_ptr<::master_data::MasterDataService> service,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

bool SubjectHandler::Allowed(httpx::Context& c) { return RequirePrivilege(c, *privileges_, "subjects"); }

void SubjectHandler::GetSubjects(httpx::Context& c) {
  Serve(c, Answers().All(500, "Gagal memuat data mata pelajaran: "), [&] {
    ojson list = ojson::array();
    // Only the exact query text "true" passes true to GetSubjects; "1", "TRUE" or no query at all
    // pass false.
    for (const auto& s : service_->GetSubjects(c.req.Query("has_bank") == "true")) list.push_back(s);
    response::Success(c, "Berhasil memuat data mata pelajaran", std::move(list));
  });
}

void SubjectHandler::ExportSubjects(httpx::Context& c) {
  // The WriteError handler comes before the std::exception one, so a workbook write failure
  // answers a fixed text while any other failure has its error text appended. The file name
  // carries a stamp taken from service_->Now().
  try {
    std::string bytes = service_->ExportSubjects();
    SendWorkbook(c, "Data_Mata_Pelajaran_" + xlsx::FileStamp(service_->Now()) + ".xlsx", std::move(bytes));
  } catch (const xlsx::WriteError&) {
    response::Error(c, 500, "Gagal menulis file ekspor");
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal mengekspor data mata pelajaran: " + response::ErrorText(e));
  }
}

void SubjectHandler::DownloadTemplate(httpx::Context& c) {
  Serve(c, Answers().AllText(500, "Gagal membuat template"),
        [&] { SendWorkbook(c, "Template_Mapel.xlsx", service_->SubjectTemplate()); });
}

void SubjectHandler::CreateSubject(httpx::Context& c) {
  if (!Allowed(c)) return;
  SubjectRequest req;
  if (!binding::BindJSON(c, SubjectSchema(), req)) return;
  Serve(c, Answers().All(500, "Gagal menambahkan mata pelajaran: "), [&] {
    model::Subject rec;
    rec.code = req.code;
    rec.name = req.name;
    rec.category = req.category;
    rec.program_id = req.program_id;
    // Created is given rec as it stands after CreateSubject, whereas the level, program and group
    // creates send the value their service call returns.
    service_->CreateSubject(rec);
    Created(c, "Mata pelajaran berhasil ditambahkan", rec);
  });
}

void SubjectHandler::ImportSubjects(httpx::Context& c) {
  if (!Allowed(c)) return;
  // The file check comes after the privilege check and answers with response::Error rather than
  // Fail.
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Error(c, 400, "File tidak ditemukan");
    return;
  }
  // Import failures answer 400, except the failures that Answers maps to 429 through TooMany.
  Serve(c, Answers().All(400).TooMany(429), [&] {
    service_->ImportSubjectsExcel(file->data);
    response::Success(c, "Mata Pelajaran berhasil diimpor");
  });
}

void SubjectHandler::UpdateSubject(httpx::Context& c) {
  if (!Allowed(c)) return;
  SubjectRequest req;
  if (!binding::BindJSON(c, SubjectSchema(), req)) return;
  Serve(c, Answers().All(500, "Gagal memperbarui mata pelajaran: "), [&] {
    // All four columns are sent each time, so a program_id absent from the body reaches the
    // service as empty.
    service_->UpdateSubject(
        LenientPathID(c.req.Param("id")),
        {{"code", req.code}, {"name", req.name}, {"category", req.category}, {"program_id", req.program_id}});
    response::Success(c, "Mata pelajaran berhasil diperbarui");
  });
}

void SubjectHandler::DeleteSubject(httpx::Context& c) {
  if (!Allowed(c)) return;
  // A failed delete answers 400, like the deletes in the class handler.
  Serve(c, Answers().All(400, "Gagal menghapus mata pelajaran: "), [&] {
    service_->DeleteSubject(LenientPathID(c.req.Param("id")));
    response::Success(c, "Mata pelajaran berhasil dihapus");
  });
}

void SubjectHandler::BulkDeleteSubjects(httpx::Context& c) {
  if (!Allowed(c)) return;
  std::vector<std::uint64_t> ids;
  if (!BindIds(c, ids)) return;
  // 500 here, where the bulk deletes of levels, programs and classes answer 400.
  Serve(c, Answers().All(500, "Gagal menghapus beberapa mata pelajaran: "), [&] {
    service_->DeleteBatchSubjects(ids);
    response::Success(c, "Mata pelajaran terpilih berhasil dihapus");
  });
}

}  // namespace handler::master_data
