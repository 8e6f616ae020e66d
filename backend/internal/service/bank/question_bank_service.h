#pragma once
// Question banks: the counters above the list, the scoped lists, one bank with
// everything in it, creating and updating standard banks with their
// collaborators, switching banks on and off, and deleting banks with their
// questions, passages and media files.
//
// Every operation on one bank applies the access rule (bank_access.h) inside
// its transaction before it reads or writes anything; lists and bulk
// operations pass over banks outside the caller's reach as if they did not
// exist. Failures the caller reads are service::Error (service/errors.h).

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/page.h"
#include "internal/service/bank/caller.h"

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}
namespace audit {
class AuditLogService;
}

namespace bank {

struct CreateBankInput {
  std::optional<std::uint64_t> subject_id;
  std::string code;
  std::string title;
  std::int64_t total_questions = 0;
  double total_score = 0;
  // Stored as sent, 0 and false included; absent (nullopt): the column
  // defaults, 75 and active.
  std::optional<double> passing_grade;
  std::string complex_scoring_mode;
  std::string question_config;  // JSON text, stored as sent
  std::optional<bool> is_active;
  std::vector<std::uint64_t> collaborators;
};

// Absent (nullopt) or empty texts leave a field unchanged.
struct UpdateBankInput {
  std::optional<std::uint64_t> subject_id;
  std::string code;
  std::string title;
  std::optional<std::int64_t> total_questions;
  std::optional<double> total_score;
  std::optional<double> passing_grade;
  std::string complex_scoring_mode;
  std::string question_config;
  std::optional<bool> is_active;
  std::optional<std::vector<std::uint64_t>> collaborators;  // present: replaces every collaborator
};

// The list filters as the query sends them.
struct BankListQuery {
  std::string search;
  std::string bank_type;
  std::string is_active;
  std::string subject_id;
  std::string owner_id;
  std::int64_t limit = 20;
  std::int64_t offset = 0;
};

struct BankPage {
  std::vector<model::QuestionBank> banks;  // subject, owner, accesses with users
  std::int64_t total = 0;
};

struct BulkDeleteResult {
  std::int64_t deleted_count = 0;
  std::int64_t skipped_count = 0;
  std::vector<std::string> skipped_codes;
  nlohmann::ordered_json ToJSON() const;
};

// The statistics object under its exact keys.
nlohmann::ordered_json StatsJSON(const repository::bank::BankStats& s);

// A slug: the title with every blank turned into "-", in lower case.
std::string SlugOf(const std::string& title);
// The slug of the title, with "-2", "-3", ... appended while another bank
// (other than exclude_id) holds it.
std::string FreeSlug(pqxx::transaction_base& tx, const std::string& title, std::uint64_t exclude_id);

class QuestionBankService {
 public:
  QuestionBankService(std::shared_ptr<database::DB> db, std::shared_ptr<audit::AuditLogService> audit,
                      model::Clock clock = model::SystemClock());

  // The seven counters; a failing read gives zeros.
  repository::bank::BankStats GetStats();
  // One page of the banks the caller reaches, newest first; repairs the
  // question counters of the standard banks on the page.
  BankPage GetPaginated(const Caller& caller, const BankListQuery& query);
  // Every bank the caller reaches, with its subject.
  std::vector<model::QuestionBank> GetAll(const Caller& caller);
  // The bank with subject and collaborators (with users), without its
  // questions and passages: DetailQuestions and DetailPassages give them a
  // page at a time. NotFound "record not found"; Forbidden.
  model::QuestionBank GetByID(const Caller& caller, std::uint64_t id);
  // A page of the bank's questions for its detail, by ascending id, with an
  // id above after, bounded as repository/page.h says, each with its options
  // and its passage (when the passage is the bank's). Forbidden outside the
  // caller's reach.
  repository::Page<model::Question> DetailQuestions(const Caller& caller, std::uint64_t id, std::uint64_t after,
                                                    repository::PageBound bound);
  // A page of the bank's passages, the same way.
  repository::Page<model::QuestionPassage> DetailPassages(const Caller& caller, std::uint64_t id, std::uint64_t after,
                                                          repository::PageBound bound);

  // BadRequest with the sentence of the failed check.
  model::QuestionBank Create(const Caller& caller, const CreateBankInput& in);
  // BadRequest for a missing bank, a refusal and every failed check.
  void Update(const Caller& caller, std::uint64_t id, const UpdateBankInput& in);
  // A missing bank deletes nothing. Forbidden; InUse while a schedule uses it.
  void Delete(const Caller& caller, std::uint64_t id);
  // Never fails; writes the BULK_DELETE_BANK audit entry for a known caller.
  BulkDeleteResult BulkDelete(const Caller& caller, const std::vector<std::uint64_t>& ids,
                              const std::string& client_ip);
  // Sets is_active of the listed banks; ids that name no bank are passed over.
  // Forbidden, and nothing changed, when any listed bank is out of reach.
  void BulkToggleStatus(const Caller& caller, const std::vector<std::uint64_t>& ids, bool active);
  // NotFound "question bank not found"; Forbidden.
  void ToggleActive(const Caller& caller, std::uint64_t id, bool active);

  // A deep copy owned by the caller: passages, questions, options and the media
  // folder, with media paths rewritten to the new bank's folder. A missing bank:
  // "bank soal tidak ditemukan". The new folder is removed when the copy fails.
  model::QuestionBank DuplicateBank(const Caller& caller, std::uint64_t id);
  // Deletes every question, option and passage of the bank (their files after
  // commit) and sets the counter to 0. NotFound "record not found".
  void EmptyQuestions(const Caller& caller, std::uint64_t id);

 private:
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<audit::AuditLogService> audit_;
  model::Clock clock_;
};

// Copies the regular files and folders below source into target (symbolic
// links and other entries are passed over). A missing source copies nothing.
// Throws std::runtime_error ("source is not a directory", or the failure).
void CopyDir(const std::string& source, const std::string& target);

}  // namespace bank
