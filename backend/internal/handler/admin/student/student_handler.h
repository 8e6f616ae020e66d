#pragma once
// The student endpoints under /api/admin/master/students: list, one record,
// create, update, delete, bulk delete, the template, export and import
// workbooks and the photo archive. Every route applies the caller's class
// scope (an operator limited to classes sees and changes only their students).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/httpx/http.h"

namespace student {
class StudentService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::student {

class StudentHandler {
 public:
  explicit StudentHandler(std::shared_ptr<::student::StudentService> service);
  // Every route then needs the caller's role to hold the "students" privilege.
  StudentHandler(std::shared_ptr<::student::StudentService> service,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetAll(httpx::Context& c);
  void GetByID(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);
  void BulkDelete(httpx::Context& c);

  void DownloadTemplate(httpx::Context& c);
  void Export(httpx::Context& c);
  void Import(httpx::Context& c);
  void UploadPhotoZip(httpx::Context& c);

 private:
  // The class scope of the caller; writes 500 with `failure` and returns
  // nullopt when it cannot be read.
  std::optional<std::vector<std::uint64_t>> CallerScope(httpx::Context& c, const std::string& failure);

  // False (403 written) when the caller's role lacks the privilege.
  bool Allowed(httpx::Context& c);

  std::shared_ptr<::student::StudentService> studentService_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::student
