#pragma once
// Subjects and the subject workbook under /api/admin/master:
//   GET /subjects (?has_bank=true), GET /subjects/export, GET /subjects/template,
//   POST /subjects, POST /subjects/import, PUT /subjects/:id,
//   DELETE /subjects/:id, POST /subjects/bulk-delete
//
// The list and the two downloads are open to every staff role; creating,
// importing, changing and deleting need the privilege "subjects".

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class MasterDataService;
class PrivilegeService;
}  // namespace master_data

namespace handler::master_data {

class SubjectHandler {
 public:
  SubjectHandler(std::shared_ptr<::master_data::MasterDataService> service,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetSubjects(httpx::Context& c);
  void ExportSubjects(httpx::Context& c);
  void DownloadTemplate(httpx::Context& c);
  void CreateSubject(httpx::Context& c);
  void ImportSubjects(httpx::Context& c);
  void UpdateSubject(httpx::Context& c);
  void DeleteSubject(httpx::Context& c);
  void BulkDeleteSubjects(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c);

  std::shared_ptr<::master_data::MasterDataService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::master_data
