#pragma once
// The mixed-bank endpoints: create and update. Both need the privilege
// "banks.mix" and the bank access rule over the mixed bank and every parent.
// An impossible draw answers 422 with a bare object:
//   {"status": "error", "message": "Validasi gagal. ...", "errors": {...}}

#include <memory>

#include "internal/httpx/http.h"

namespace bank {
class MixBankService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class MixBankHandler {
 public:
  MixBankHandler(std::shared_ptr<::bank::MixBankService> service,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void Create(httpx::Context& c);
  void Update(httpx::Context& c);

 private:
  std::shared_ptr<::bank::MixBankService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
