#pragma once
// The question endpoints: the list of a bank, create, update, delete, bulk
// delete, duplicate, bulk copy into another bank, and the media uploads
// (answered with a bare {"location": ...}). Reads need the bank access rule;
// writes also "banks.create_edit".

#include <memory>

#include "internal/httpx/http.h"

namespace bank {
class QuestionService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class QuestionHandler {
 public:
  QuestionHandler(std::shared_ptr<::bank::QuestionService> service,
                  std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetByBankID(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);
  void Duplicate(httpx::Context& c);
  void BulkDelete(httpx::Context& c);
  void BulkCopy(httpx::Context& c);
  void UploadImage(httpx::Context& c);
  void UploadAudio(httpx::Context& c);

 private:
  std::shared_ptr<::bank::QuestionService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
