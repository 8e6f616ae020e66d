// Subjects of MasterDataService, and the programs a subject workbook names.

#include <map>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/master_data_service_detail.h"

namespace master_data {

std::vector<model::Subject> MasterDataService::GetSubjects(bool only_with_bank) {
  // Listed by id so that the list keeps one order between calls.
  const char* sql = only_with_bank ? "SELECT * FROM subjects WHERE id IN "
                                     "(SELECT subject_id FROM question_banks WHERE subject_id IS NOT NULL) ORDER BY id"
                                   : "SELECT * FROM subjects ORDER BY id";
  return db_->Run([&](pqxx::nontransaction& n) {
    std::vector<model::Subject> subjects;
    std::vector<std::uint64_t> program_ids;
    for (const auto& row : n.exec_params(sql)) {
      subjects.push_back(model::Subject::FromRow(row));
      if (subjects.back().program_id) program_ids.push_back(*subjects.back().program_id);
    }
    if (!program_ids.empty()) {
      std::map<std::uint64_t, std::shared_ptr<model::Program>> programs;
      for (const auto& row :
           n.exec_params("SELECT * FROM programs WHERE id = ANY($1::bigint[])", detail::IdArray(program_ids))) {
        auto p = std::make_shared<model::Program>(model::Program::FromRow(row));
        programs[p->id] = p;
      }
      for (auto& s : subjects) {
        if (!s.program_id) continue;
        if (auto it = programs.find(*s.program_id); it != programs.end()) s.program = it->second;
      }
    }
    return subjects;
  });
}

void MasterDataService::CreateSubject(model::Subject& subject) {
  subject.code = NormalizeSubjectCode(subject.code);
  model::InsertOptions opts;
  opts.clock = clock_;
  db_->Tx([&](pqxx::work& tx) { model::Create(tx, subject, opts); });
}

void MasterDataService::UpdateSubject(std::uint64_t id, model::Values columns) {
  if (auto it = columns.find("code"); it != columns.end() && it->second.text()) {
    it->second = model::Value(NormalizeSubjectCode(*it->second.text()));
  }
  if (columns.empty()) return;
  db_->Tx([&](pqxx::work& tx) { model::Update(tx, model::Subject::Table(), id, columns, clock_); });
}

void MasterDataService::DeleteSubject(std::uint64_t id) {
  detail::GuardedDelete(*db_, "SELECT count(*) FROM question_banks WHERE subject_id = $1", kSubjectInUse, "subjects",
                        id);
}

void MasterDataService::DeleteBatchSubjects(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteSubject(id); });
}

std::uint64_t MasterDataService::FindOrCreateProgramByName(const std::string& raw_name) {
  const std::string name = detail::TrimSpace(raw_name);
  if (name.empty()) throw std::runtime_error("empty program name");
  const std::string derived_code = NormalizeSubjectCode(name);

  // An existing program wins over a new one: the exact name first, then the
  // name or the code in any letter case (a cell "IPA" or "ipa" finds the program
  // coded IPA and named "Ilmu Pengetahuan Alam"). Creating one whose code is
  // taken would fail and leave the subject without its program.
  auto found = db_->Run([&](pqxx::nontransaction& n) -> std::optional<std::uint64_t> {
    auto r = n.exec_params(
        "SELECT id FROM programs WHERE name = $1 OR lower(name) = lower($1) OR lower(code) = lower($1) "
        "OR lower(code) = lower($2) "
        "ORDER BY (name = $1) DESC, (lower(name) = lower($1)) DESC, (lower(code) = lower($1)) DESC, id ASC LIMIT 1",
        name, derived_code);
    if (r.empty()) return std::nullopt;
    return r[0][0].as<std::uint64_t>();
  });
  if (found) return *found;

  model::Program rec;
  rec.code = derived_code;
  rec.name = name;
  model::InsertOptions opts;
  opts.clock = clock_;
  db_->Tx([&](pqxx::work& tx) { model::Create(tx, rec, opts); });
  return rec.id;
}

}  // namespace master_data
