// Levels, programs and classes of MasterDataService.

#include <map>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/master_data_service_detail.h"

namespace master_data {

namespace {

template <class R>
std::vector<R> ReadAll(database::DB& db, const std::string& sql) {
  return db.Run([&](pqxx::nontransaction& n) {
    std::vector<R> out;
    for (const auto& row : n.exec_params(sql)) out.push_back(R::FromRow(row));
    return out;
  });
}

template <class R>
R Insert(database::DB& db, R rec, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  db.Tx([&](pqxx::work& tx) { model::Create(tx, rec, opts); });
  return rec;
}

void UpdateRow(database::DB& db, const model::TableDef& table, std::uint64_t id, const model::Values& columns,
               const model::Clock& clock) {
  if (columns.empty()) return;
  db.Tx([&](pqxx::work& tx) { model::Update(tx, table, id, columns, clock); });
}

}  // namespace

// ---- levels ----

std::vector<model::Level> MasterDataService::GetLevels() {
  return ReadAll<model::Level>(*db_, "SELECT * FROM levels ORDER BY id ASC");
}

model::Level MasterDataService::CreateLevel(const model::Level& level) {
  model::Level rec;
  rec.code = level.code;
  rec.name = level.name;
  return Insert(*db_, std::move(rec), clock_);
}

void MasterDataService::UpdateLevel(std::uint64_t id, const model::Values& columns) {
  UpdateRow(*db_, model::Level::Table(), id, columns, clock_);
}

void MasterDataService::DeleteLevel(std::uint64_t id) {
  detail::GuardedDelete(*db_, "SELECT count(*) FROM groups WHERE level_id = $1", kLevelInUse, "levels", id);
}

void MasterDataService::DeleteBatchLevels(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteLevel(id); });
}

// ---- programs ----

std::vector<model::Program> MasterDataService::GetPrograms() {
  return ReadAll<model::Program>(*db_, "SELECT * FROM programs ORDER BY name ASC");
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
  detail::GuardedDelete(*db_, "SELECT count(*) FROM students WHERE program_id = $1", kProgramInUse, "programs", id);
}

void MasterDataService::DeleteBatchPrograms(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteProgram(id); });
}

// ---- classes ----

std::vector<model::Group> MasterDataService::GetGroups() {
  return db_->Run([&](pqxx::nontransaction& n) {
    std::vector<model::Group> groups;
    std::vector<std::uint64_t> level_ids, program_ids;
    for (const auto& row : n.exec_params("SELECT * FROM groups ORDER BY level_id ASC, name ASC")) {
      groups.push_back(model::Group::FromRow(row));
      level_ids.push_back(groups.back().level_id);
      if (groups.back().program_id) program_ids.push_back(*groups.back().program_id);
    }
    std::map<std::uint64_t, std::shared_ptr<model::Level>> levels;
    if (!level_ids.empty()) {
      for (const auto& row :
           n.exec_params("SELECT * FROM levels WHERE id = ANY($1::bigint[])", detail::IdArray(level_ids))) {
        auto l = std::make_shared<model::Level>(model::Level::FromRow(row));
        levels[l->id] = l;
      }
    }
    std::map<std::uint64_t, std::shared_ptr<model::Program>> programs;
    if (!program_ids.empty()) {
      for (const auto& row :
           n.exec_params("SELECT * FROM programs WHERE id = ANY($1::bigint[])", detail::IdArray(program_ids))) {
        auto p = std::make_shared<model::Program>(model::Program::FromRow(row));
        programs[p->id] = p;
      }
    }
    for (auto& g : groups) {
      if (auto it = levels.find(g.level_id); it != levels.end()) g.level = it->second;
      if (g.program_id) {
        if (auto it = programs.find(*g.program_id); it != programs.end()) g.program = it->second;
      }
    }
    return groups;
  });
}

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
  detail::GuardedDelete(*db_, "SELECT count(*) FROM students WHERE group_id = $1", kGroupInUse, "groups", id);
}

void MasterDataService::DeleteBatchGroups(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteGroup(id); });
}

}  // namespace master_data
