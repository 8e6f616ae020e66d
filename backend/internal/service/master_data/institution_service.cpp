#include "internal/service/master_data/institution_service.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/utils/upload/upload.h"

namespace master_data {

namespace {

std::optional<model::Institution> FirstRow(pqxx::transaction_base& tx) {
  auto rows = tx.exec("SELECT * FROM institutions ORDER BY id LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return model::Institution::FromRow(rows[0]);
}

model::Institution FindOrCreate(pqxx::transaction_base& tx, const model::Clock& clock) {
  if (auto found = FirstRow(tx)) return *found;
  model::Values v = {{"name", "CBT-Quvela"},
                     {"leader_title", "Kepala Sekolah"},
                     {"leader_name", model::kDefaultLeaderName},
                     {"header", "{}"}};
  model::InsertOptions opts;
  opts.clock = clock;
  model::Institution created;
  model::InsertReturning(tx, model::Institution::Table(), v, opts,
                         [&](const pqxx::row& row) { created = model::Institution::FromRow(row); });
  return created;
}

}  // namespace

InstitutionService::InstitutionService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

model::Institution InstitutionService::GetProfile() {
  return db_->Tx([&](pqxx::work& tx) { return FindOrCreate(tx, clock_); });
}

void InstitutionService::EnsureColumns() {
  const std::string leader = std::string("'") + model::kDefaultLeaderName + "'";
  const std::vector<std::string> statements = {
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS npsn varchar(50) DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS address text DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS city text DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS postal_code varchar(20) DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS contact text DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS email varchar(100) DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS website varchar(100) DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS leader_title varchar(100) DEFAULT 'Kepala Sekolah'",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS leader_name varchar(100) DEFAULT " + leader,
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS leader_nip varchar(50) DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS signature_path text DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS logo_path text DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS left_logo_path text DEFAULT ''",
      "ALTER TABLE institutions ADD COLUMN IF NOT EXISTS header text DEFAULT '{}'",
      "ALTER TABLE institutions ALTER COLUMN header DROP DEFAULT",
      "ALTER TABLE institutions ALTER COLUMN header TYPE text USING header::text",
      "ALTER TABLE institutions ALTER COLUMN header SET DEFAULT '{}'",
  };
  for (const auto& sql : statements) {
    try {
      db_->Run([&](pqxx::nontransaction& n) { n.exec(sql); });
    } catch (const std::exception&) {
      // An older schema that cannot take the column keeps what it has.
    }
  }
}

void InstitutionService::UpdateProfile(const model::Values& columns) {
  EnsureColumns();
  db_->Tx([&](pqxx::work& tx) {
    const model::Institution profile = FindOrCreate(tx, clock_);
    model::Update(tx, model::Institution::Table(), profile.id, columns, clock_);
  });
}

std::string InstitutionService::SaveLogo(std::string_view data, const std::string& extension,
                                         const std::string& prefix) {
  const std::string name = prefix + "_" + upload::NewUUID() + extension;
  upload::WriteFile(upload::kInstitutionImageDir, name, data);
  return std::string("/") + upload::kInstitutionImageDir + "/" + name;
}

}  // namespace master_data
