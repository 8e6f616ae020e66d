/*
 * Reads and writes the single institution profile row, creating the default row first when none
 * exists. A picture save runs in three steps: new files are staged and written before the
 * transaction, their URL paths go into the update columns inside it, and the staged files are
 * committed only after it returns.
 */
#include "internal/service/master_data/institution_service.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/master_data/institution_repository.h"
#include "internal/utils/upload/upload.h"

namespace master_data {

namespace {

namespace repo = repository::institution;

// The lookup and the insert run in the caller's transaction, so the row returned is the one the
// rest of that transaction works on.
model::Institution FindOrCreate(pqxx::transaction_base& tx, const model::Clock& clock) {
  if (auto found = repo::FindFirst(tx)) return *found;
  return repo::InsertDefault(tx, clock);
}

// The stored URL path a profile column holds.
std::string ColumnValue(const model::Institution& p, const std::string& column) {
  if (column == "logo_path") return p.logo_path;
  if (column == "left_logo_path") return p.left_logo_path;
  if (column == "signature_path") return p.signature_path;
  return "";
}

}  // namespace

InstitutionService::InstitutionService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

model::Institution InstitutionService::GetProfile() {
  return db_->Tx([&](pqxx::work& tx) { return FindOrCreate(tx, clock_); });
}

void InstitutionService::UpdateProfile(model::Values columns, const std::vector<PictureChange>& pictures) {
  std::vector<upload::StagedFile> files;
  files.reserve(pictures.size());
  for (const auto& pic : pictures) {
    // One StagedFile is added for every picture, even one without data, so files[i] always belongs
    // to pictures[i] in the loop inside the transaction.
    files.emplace_back(upload::kInstitutionImageDir);
    if (!pic.data) continue;
    // A failed write is swallowed and leaves the file unwritten, so the loop below treats that
    // picture as unchanged.
    try {
      files.back().Write(pic.prefix + "_" + upload::NewUUID() + pic.extension, *pic.data);
    } catch (const std::exception&) {
      // The stored picture stays when the new one cannot be written.
    }
  }
  db_->Tx([&](pqxx::work& tx) {
    // The profile is read in the same transaction as the update, so the old paths handed to
    // Replaces are those of the row being written.
    const model::Institution profile = FindOrCreate(tx, clock_);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const auto& pic = pictures[i];
      auto& file = files[i];
      if (file.written()) {
        columns[pic.column] = "/" + file.StoredPath();
      } else if (pic.drop && !pic.data) {
        columns[pic.column] = std::string();
      } else {
        continue;
      }
      file.Replaces(ColumnValue(profile, pic.column));
    }
    repo::Update(tx, profile.id, columns, clock_);
  });
  // Commit runs only after Tx has returned; when Tx throws, no staged file is committed.
  for (auto& file : files) file.Commit();
}

}  // namespace master_data
