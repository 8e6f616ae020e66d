#pragma once
// /api/admin/remedial: the candidate schedules and the generation of a
// remedial schedule (privilege "remedial"). Replies are small bare objects,
// not the envelope; their texts are not humanised.

#include <memory>

#include "internal/httpx/http.h"

namespace analytics {
class RemedialService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::analytics {

class RemedialHandler {
 public:
  RemedialHandler(std::shared_ptr<::analytics::RemedialService> remedial,
                  std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetEligibleSchedules(httpx::Context& c);  // GET /remedial/eligible
  void GenerateRemedial(httpx::Context& c);      // POST /remedial/generate

 private:
  std::shared_ptr<::analytics::RemedialService> remedial_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::analytics
