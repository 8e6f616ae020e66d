#pragma once
// The reading-passage endpoints of a bank. Reads need the bank access rule;
// writes also "banks.create_edit".

#include <memory>

#include "internal/httpx/http.h"

namespace bank {
class PassageService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class PassageHandler {
 public:
  PassageHandler(std::shared_ptr<::bank::PassageService> service,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetForBank(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);

 private:
  std::shared_ptr<::bank::PassageService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
