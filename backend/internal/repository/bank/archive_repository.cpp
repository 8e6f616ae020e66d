#include "internal/repository/bank/archive_repository.h"

#include <algorithm>
#include <pqxx/pqxx>

#include "internal/repository/bank/sql_util.h"

namespace repository::bank {

namespace {

// Rows per statement: well inside PostgreSQL's 65,535 parameters for the
// widest row (a question has 16 columns).
constexpr std::size_t kRowsPerInsert = 1000;

template <class R>
void InsertInBatches(pqxx::transaction_base& tx, const std::vector<R>& rows, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  std::vector<model::Values> batch;
  batch.reserve(std::min(rows.size(), kRowsPerInsert));
  for (const R& r : rows) {
    batch.push_back(r.ToValues());
    if (batch.size() == kRowsPerInsert) {
      model::InsertMany(tx, R::Table(), batch, opts);
      batch.clear();
    }
  }
  if (!batch.empty()) model::InsertMany(tx, R::Table(), batch, opts);
}

}  // namespace

bool UserExists(pqxx::transaction_base& tx, std::uint64_t id) {
  return !tx.exec_params("SELECT 1 FROM users WHERE id = $1", id).empty();
}

std::optional<std::uint64_t> FirstAdminID(pqxx::transaction_base& tx) {
  auto rows = tx.exec("SELECT id FROM users WHERE role = 'admin' ORDER BY id LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return U64(rows[0][0]);
}

bool SubjectExists(pqxx::transaction_base& tx, std::uint64_t id) {
  return !tx.exec_params("SELECT 1 FROM subjects WHERE id = $1", id).empty();
}

bool BankCodeOrSlugTaken(pqxx::transaction_base& tx, const std::string& code, const std::string& slug) {
  return !tx.exec_params("SELECT 1 FROM question_banks WHERE code = $1 OR slug = $2 LIMIT 1", code, slug).empty();
}

std::vector<std::uint64_t> ReserveQuestionIDs(pqxx::transaction_base& tx, std::size_t n) {
  std::vector<std::uint64_t> out;
  if (n == 0) return out;
  out.reserve(n);
  for (const auto& row :
       tx.exec_params("SELECT nextval(pg_get_serial_sequence('questions', 'id')) FROM generate_series(1, $1::bigint)",
                      static_cast<std::int64_t>(n))) {
    out.push_back(U64(row[0]));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void InsertQuestionsAndOptions(pqxx::transaction_base& tx, const std::vector<model::Question>& questions,
                               const std::vector<model::QuestionOption>& options, const model::Clock& clock) {
  InsertInBatches(tx, questions, clock);
  InsertInBatches(tx, options, clock);
}

void InsertBankImportAudit(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& action,
                           std::optional<std::uint64_t> resource_id, const std::string& details,
                           const model::Clock& clock) {
  model::AuditLog rec;
  if (user_id != 0) rec.user_id = user_id;
  rec.action = action;
  rec.resource_type = "bank";
  rec.resource_id = resource_id;
  rec.details = details;
  model::Values values = rec.ToValues();
  values.erase("ip_address");
  values.erase("student_id");
  model::InsertOptions opts;
  opts.clock = clock;
  model::Insert(tx, model::AuditLog::Table(), values, opts);
}

}  // namespace repository::bank
