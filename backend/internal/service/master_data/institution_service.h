#pragma once
// The school's profile: one row of the institutions table (the one with the
// lowest id), created with default values when the table is empty, and its
// three pictures (logo, left logo, signature).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace database {
class DB;
}

namespace master_data {

// One picture of a profile save.
struct PictureChange {
  std::string column;  // profile column holding the URL path
  std::string prefix;  // start of the stored file's name
  // A new, already checked picture: its bytes and stored extension.
  std::optional<std::string_view> data;
  std::string extension;
  bool drop = false;  // without new bytes: remove the stored picture
};

class InstitutionService {
 public:
  explicit InstitutionService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // The profile row; inserts and returns the default row when there is none.
  // Throws on database errors.
  model::Institution GetProfile();

  // Writes the given columns (and updated_at) to the profile row, inserting
  // the default row first when there is none, with the pictures: a new one is
  // stored as "<prefix>_<uuid><extension>" in uploads/images/institutions and
  // its URL path ("/uploads/images/institutions/<name>") saved in its column;
  // one that cannot be written leaves the stored picture as it is. The files
  // a save replaces or drops are removed once it commits; new files of a save
  // that fails are removed. Throws on database errors.
  void UpdateProfile(model::Values columns, const std::vector<PictureChange>& pictures);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace master_data
