// Levels, programs and classes of MasterDataService.

#include <map>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/master_data/master_data_repository.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/master_data_service_detail.h"

namespace master_data {

namespace repo = repository::master_data;

namespace {

// rec is taken by value and returned after repo::Create has run on it inside the transaction, so
// whatever Create fills in (the header names id and created_at) reaches the caller.
template <class R>
R Insert(database::DB& db, R rec, const model::Clock& clock) {
  db.Tx([&](pqxx::work& tx) { repo::Create(tx, rec, clock); });
  return rec;
}

void UpdateRow(database::DB& db, const model::TableDef& table, std::uint64_t id, const model::Values& columns,
               const model::Clock& clock) {
  // An empty column set returns before a transaction is opened, so nothing is written for it.
  if (columns.empty()) return;
  db.Tx([&](pqxx::work& tx) { repo::UpdateRow(tx, table, id, columns, clock); });
}

}  // namespace

// ---- levels ----

std::vector<model::Level> MasterDataService::GetLevels() {
  return db_->Run([&](pqxx::nontransaction& n) { return repo::FindLevels(n); });
}

// Only code and name are copied from the input, so an id or timestamps the caller passes are
// ignored.
model::Level MasterDataService::CreateLevel(const model::Level& level) {
  model::Level rec;
  rec.code = level.code;
  rec.name = level.name;
  return Insert(*db_, std::move(rec), clock_);
}

void MasterDataService::UpdateLevel(std::uint64_t id, const model::Values& columns) {
  UpdateRow(*db_, model::Level::Table(), id, columns, clock_);
}

// GuardedDelete gets the id, the count of classes still on this level, the refusal sentence and
// the delete to run when that count allows it.
void MasterDataService::DeleteLevel(std::uint64_t id) {
  detail::GuardedDelete(*db_, id, repo::CountGroupsOfLevel, kLevelInUse, repo::DeleteLevel);
}

// The ids are deleted one by one with no shared transaction, so those before a refused id stay
// deleted.
void MasterDataService::DeleteBatchLevels(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteLevel(id); });
}

// ---- programs ----

std::vector<model::Program> MasterDataService::GetPrograms() {
  return db_->Run([&](pqxx::nontransaction& n) { return repo::FindPrograms(n); });
}

model::Program MasterDataService::CreateProgram(const model::Program& program) {
  model::Program rec;
  rec.code = program.code;
  rec.name = program.name;
  return Insert(*db_, std::move(rec), clock_);
}

void MasterDataService::UpdateProgram(std::uint64_t id, const model::Values& columns) {
  UpdateRow(*db_, model::Program::Table(), id, columns, clock_);
}

void MasterDataService::DeleteProgram(std::uint64_t id) {
  detail::GuardedDelete(*db_, id, repo::CountStudentsOfProgram, kProgramInUse, repo::DeleteProgram);
}

void MasterDataService::DeleteBatchPrograms(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteProgram(id); });
}

// ---- classes ----

std::vector<model::Group> MasterDataService::GetGroups() {
  // Levels and programs are fetched in two batched lookups by the collected ids, not once per
  // class. The shared_ptr lets classes on the same level share one object.
  return db_->Run([&](pqxx::nontransaction& n) {
    std::vector<model::Group> groups = repo::FindGroups(n);
    std::vector<std::uint64_t> level_ids, program_ids;
    for (const auto& g : groups) {
      level_ids.push_back(g.level_id);
      // A class without a program adds no id, and its program pointer is not touched below.
      if (g.program_id) program_ids.push_back(*g.program_id);
    }
    std::map<std::uint64_t, std::shared_ptr<model::Level>> levels;
    for (auto& l : repo::FindLevelsByIDs(n, level_ids)) {
      auto p = std::make_shared<model::Level>(std::move(l));
      levels[p->id] = p;
    }
    std::map<std::uint64_t, std::shared_ptr<model::Program>> programs;
    for (auto& pr : repo::FindProgramsByIDs(n, program_ids)) {
      auto p = std::make_shared<model::Program>(std::move(pr));
      programs[p->id] = p;
    }
    for (auto& g : groups) {
      // A class whose level or program id is not among the rows found keeps the pointer FindGroups
      // gave it.
      if (auto it = levels.find(g.level_id); it != levels.end()) g.level = it->second;
      if (g.program_id) {
        if (auto it = programs.find(*g.program_id); it != programs.end()) g.program = it->second;
      }
    }
    return groups;
  });
}

// Only level, program, code and name are copied from the input; the rest comes from Insert.
model::Group MasterDataService::CreateGroup(const model::Group& group) {
  model::Group rec;
  rec.level_id = group.level_id;
  rec.program_id = group.program_id;
  rec.code = group.code;
  rec.name = group.name;
  return Insert(*db_, std::move(rec), clock_);
}

void MasterDataService::UpdateGroup(std::uint64_t id, const model::Values& columns) {
  UpdateRow(*db_, model::Group::Table(), id, columns, clock_);
}

void MasterDataService::DeleteGroup(std::uint64_t id) {
  // Operator assignments (user_groups) go with the class through their cascading keys.
  detail::GuardedDelete(*db_, id, repo::CountStudentsOfGroup, kGroupInUse, repo::DeleteGroup);
}

// Each id goes through the full guarded DeleteGroup, so the first class that still has students
// stops the batch.
void MasterDataService::DeleteBatchGroups(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteGroup(id); });
}

}  // namespace master_data
