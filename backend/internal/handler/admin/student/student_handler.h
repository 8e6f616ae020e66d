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

namespace handler::student {

class StudentHandler {
 public:
  explicit StudentHandler(std::shared_ptr<::student::StudentService> service);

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

  std::shared_ptr<::student::StudentService> studentService_;
};

}  // namespace handler::student
