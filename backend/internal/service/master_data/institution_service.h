#pragma once
// The school's profile: one row of the institutions table (the one with the
// lowest id), created with default values when the table is empty.

#include <memory>
#include <string>
#include <string_view>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace database {
class DB;
}

namespace master_data {

class InstitutionService {
 public:
  explicit InstitutionService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // The profile row; inserts and returns the default row when there is none.
  // Throws on database errors.
  model::Institution GetProfile();

  // Makes sure the profile's columns exist, then writes the given columns (and
  // updated_at) to the profile row, inserting the default row first when there
  // is none. Throws on database errors.
  void UpdateProfile(const model::Values& columns);

  // Stores an already checked picture as "<prefix>_<uuid><extension>" in
  // uploads/images/institutions and returns its URL path
  // ("/uploads/images/institutions/<name>"). Throws when it cannot be written.
  std::string SaveLogo(std::string_view data, const std::string& extension, const std::string& prefix);

 private:
  // Adds the profile columns an older database may lack; failures are ignored.
  void EnsureColumns();

  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace master_data
