// Subjects of MasterDataService, and the programs a subject workbook names.

#include <map>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/master_data/master_data_repository.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/master_data_service_detail.h"
#include "internal/utils/text/text.h"

namespace master_data {

namespace repo = repository::master_data;

std::vector<model::Subject> MasterDataService::GetSubjects(bool only_with_bank) {
  // Listed by id so that the list keeps one order between calls.
  return db_->Run([&](pqxx::nontransaction& n) {
    std::vector<model::Subject> subjects = repo::FindSubjects(n, only_with_bank);
    std::vector<std::uint64_t> program_ids;
    for (const auto& s : subjects) {
      if (s.program_id) program_ids.push_back(*s.program_id);
    }
    if (!program_ids.empty()) {
      std::map<std::uint64_t, std::shared_ptr<model::Program>> programs;
      for (auto& pr : repo::FindProgramsByIDs(n, program_ids)) {
        auto p = std::make_shared<model::Program>(std::move(pr));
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
  db_->Tx([&](pqxx::work& tx) { repo::Create(tx, subject, clock_); });
}

void MasterDataService::UpdateSubject(std::uint64_t id, model::Values columns) {
  if (auto it = columns.find("code"); it != columns.end() && it->second.text()) {
    it->second = model::Value(NormalizeSubjectCode(*it->second.text()));
  }
  if (columns.empty()) return;
  db_->Tx([&](pqxx::work& tx) { repo::UpdateRow(tx, model::Subject::Table(), id, columns, clock_); });
}

void MasterDataService::DeleteSubject(std::uint64_t id) {
  detail::GuardedDelete(*db_, id, repo::CountBanksOfSubject, kSubjectInUse, repo::DeleteSubject);
}

void MasterDataService::DeleteBatchSubjects(const std::vector<std::uint64_t>& ids) {
  detail::EachInOrder(ids, [&](std::uint64_t id) { DeleteSubject(id); });
}

std::uint64_t MasterDataService::FindOrCreateProgramByName(const std::string& raw_name) {
  return db_->Tx([&](pqxx::work& tx) { return FindOrCreateProgramByName(tx, raw_name); });
}

std::uint64_t MasterDataService::FindOrCreateProgramByName(pqxx::transaction_base& tx, const std::string& raw_name) {
  const std::string name = text::Trim(raw_name);
  if (name.empty()) throw std::runtime_error("empty program name");
  const std::string derived_code = NormalizeSubjectCode(name);

  // An existing program wins over a new one: the exact name first, then the
  // name or the code in any letter case (a cell "IPA" or "ipa" finds the program
  // coded IPA and named "Ilmu Pengetahuan Alam"). Creating one whose code is
  // taken would fail and leave the subject without its program.
  if (auto found = repo::FindProgramByNameOrCode(tx, name, derived_code)) return *found;

  model::Program rec;
  rec.code = derived_code;
  rec.name = name;
  repo::Create(tx, rec, clock_);
  return rec.id;
}

}  // namespace master_data
