#pragma once
// Levels, programs and classes under /api/admin/master:
//   GET/POST /levels, PUT/DELETE /levels/:id, POST /levels/bulk-delete
//   GET/POST /programs, PUT/DELETE /programs/:id, POST /programs/bulk-delete
//   GET/POST /groups, PUT/DELETE /groups/:id, POST /groups/bulk-delete
//
// The lists are open to every staff role (the bank and schedule forms use
// them); creating, changing and deleting need the privilege "classes".
// Path ids are read leniently: text that is not a whole number is 0, which
// matches no row, and an update or delete that matches nothing succeeds.

#include <cstdint>
#include <memory>
#include <string>

#include "internal/httpx/http.h"

namespace master_data {
class MasterDataService;
class PrivilegeService;
}  // namespace master_data

namespace handler::master_data {

class ClassHandler {
 public:
  ClassHandler(std::shared_ptr<::master_data::MasterDataService> service,
               std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetLevels(httpx::Context& c);
  void CreateLevel(httpx::Context& c);
  void UpdateLevel(httpx::Context& c);
  void DeleteLevel(httpx::Context& c);
  void BulkDeleteLevels(httpx::Context& c);

  void GetPrograms(httpx::Context& c);
  void CreateProgram(httpx::Context& c);
  void UpdateProgram(httpx::Context& c);
  void DeleteProgram(httpx::Context& c);
  void BulkDeletePrograms(httpx::Context& c);

  void GetGroups(httpx::Context& c);
  void CreateGroup(httpx::Context& c);
  void UpdateGroup(httpx::Context& c);
  void DeleteGroup(httpx::Context& c);
  void BulkDeleteGroups(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c);

  std::shared_ptr<::master_data::MasterDataService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::master_data
