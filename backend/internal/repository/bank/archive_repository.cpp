/*
 * Writes whole banks in bulk for the archive restore and the import, and runs the small look-ups
 * around those writes. InsertInBatches builds one INSERT ... SELECT FROM unnest statement from the
 * model's table definition. It then sends the rows in batches bounded by a row count and by the
 * bytes of array text, with each column as one array-literal parameter. ReserveQuestionIDs draws
 * ids from the questions sequence ahead of time, so callers can set question ids and point options
 * at them. InsertQuestionsAndOptions then writes the questions before the options that name them
 * by question_id.
 */
#include "internal/repository/bank/archive_repository.h"

#include <algorithm>
#include <pqxx/pqxx>

#include "internal/repository/bank/sql_util.h"
#include "internal/utils/text/text.h"

namespace repository::bank {

namespace {

// Rows per statement (each column travels as one array parameter, so
// PostgreSQL's parameter limit does not bound it), and the text one statement
// may carry: a batch of long texts ends early.
constexpr std::size_t kRowsPerInsert = 5000;
// 16u << 20 is 16,777,216 bytes of array text per statement.
constexpr std::size_t kBytesPerInsert = 16u << 20;

// Inserts many rows of one table with one statement per batch whose values
// travel as one array parameter per column (INSERT ... SELECT FROM unnest),
// under the insert rule of the data model: a zero value of a column with a
// default takes the default, a zero creation or update time the current time.
template <class R>
void InsertInBatches(pqxx::transaction_base& tx, const std::vector<R>& rows, const model::Clock& clock) {
  // With no rows, no statement is sent at all.
  if (rows.empty()) return;
  const model::TableDef& table = R::Table();
  // The time is taken once, so every zero creation or update time in every batch of this call gets
  // the same timestamp. The injected clock is used when set, the model's current time otherwise.
  const std::string now = model::FormatRFC3339(clock ? clock() : model::Now());
  std::string names, selects, sources;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const auto& c = table.columns[i];
    const std::string n = std::to_string(i + 1);
    names += (i ? ", " : "") + ("\"" + c.name + "\"");
    // Each column becomes one typed array parameter. For example, the third column yields the name
    // "c3" and the source "$3::<its storage type>[]".
    sources += (i ? ", $" : "$") + n + "::" + c.StorageType() + "[]";
    std::string expr = "c" + n;
    // Columns with an automatic time are left out here because their zero value is replaced by now
    // on the client. A serial column falls back to nextval of its own sequence, so a null id gets
    // a fresh value while a given id is kept.
    if (c.HasDefault() && c.auto_time == model::AutoTime::kNone) {
      const std::string fallback =
          c.IsSerial() ? "nextval(pg_get_serial_sequence('" + table.name + "', '" + c.name + "'))" : *c.default_sql;
      expr = "COALESCE(" + expr + ", " + fallback + ")";
    }
    selects += (i ? ", " : "") + expr;
  }
  std::string cols;
  // The unnest aliases c1..cN match the parameter order, e.g. "c1, c2, c3" for three columns.
  for (std::size_t i = 0; i < table.columns.size(); ++i) cols += (i ? ", c" : "c") + std::to_string(i + 1);
  const std::string sql = "INSERT INTO \"" + table.name + "\" (" + names + ") SELECT " + selects + " FROM unnest(" +
                          sources + ") AS u(" + cols + ")";

  // The inner loop leaves `to` one past the last row it took, so the next batch starts exactly
  // there.
  for (std::size_t from = 0, to = 0; from < rows.size(); from = to) {
    const std::size_t last = std::min(rows.size(), from + kRowsPerInsert);
    std::vector<std::string> arrays(table.columns.size(), "{");
    std::size_t bytes = 0;
    // The first row of a batch is always taken, so each pass moves forward even if one row alone
    // is over the byte limit. The limit is checked before a row is added, so a batch can go over
    // it by one row. With short texts, 12000 rows go as 0–4999, 5000–9999 and 10000–11999.
    for (std::size_t r = from; r < last && (r == from || bytes < kBytesPerInsert); ++r, to = r) {
      const model::Values values = rows[r].ToValues();
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& c = table.columns[i];
        const auto it = values.find(c.name);
        std::optional<std::string> v;
        if (it != values.end()) v = it->second.text();
        // A key missing from ToValues counts as zero, the same as a zero value.
        const bool zero = it == values.end() || it->second.is_zero();
        // An automatic time takes precedence over a column default.
        if (zero && c.auto_time != model::AutoTime::kNone) {
          v = now;
        } else if (zero && c.HasDefault()) {
          // A null array element makes the COALESCE built above choose the column default or the
          // next serial value.
          v.reset();  // the column default, through COALESCE
        }
        // Commas go only between elements, never before the first row of the batch.
        if (r != from) arrays[i].push_back(',');
        const std::size_t before = arrays[i].size();
        text::AppendArrayElement(arrays[i], v);
        // bytes adds up the array text each value contributes, across all columns.
        bytes += arrays[i].size() - before;
      }
    }
    std::vector<std::optional<std::string>> params;
    // Closing each array turns every column into one parameter.
    for (auto& a : arrays) params.emplace_back(std::move(a) + "}");
    tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
  }
}

}  // namespace

bool UserExists(pqxx::transaction_base& tx, std::uint64_t id) {
  return !tx.exec_params("SELECT 1 FROM users WHERE id = $1", id).empty();
}

std::optional<std::uint64_t> FirstAdminID(pqxx::transaction_base& tx) {
  // Picks the admin with the lowest id; nullopt when no user has the admin role.
  auto rows = tx.exec("SELECT id FROM users WHERE role = 'admin' ORDER BY id LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return U64(rows[0][0]);
}

bool SubjectExists(pqxx::transaction_base& tx, std::uint64_t id) {
  return !tx.exec_params("SELECT 1 FROM subjects WHERE id = $1", id).empty();
}

bool BankCodeOrSlugTaken(pqxx::transaction_base& tx, const std::string& code, const std::string& slug) {
  // Compares code and slug exactly as written, with no case folding.
  return !tx.exec_params("SELECT 1 FROM question_banks WHERE code = $1 OR slug = $2 LIMIT 1", code, slug).empty();
}

std::vector<std::uint64_t> ReserveQuestionIDs(pqxx::transaction_base& tx, std::size_t n) {
  std::vector<std::uint64_t> out;
  if (n == 0) return out;
  out.reserve(n);
  // generate_series gives n rows, and each row draws one nextval. n is bound as a signed bigint.
  for (const auto& row :
       tx.exec_params("SELECT nextval(pg_get_serial_sequence('questions', 'id')) FROM generate_series(1, $1::bigint)",
                      static_cast<std::int64_t>(n))) {
    out.push_back(U64(row[0]));
  }
  // Sorted because the query has no ORDER BY, so the order of the rows is not fixed.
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
  // A user_id of 0 leaves the field unset, so the audit row names no user.
  if (user_id != 0) rec.user_id = user_id;
  rec.action = action;
  rec.resource_type = "bank";
  rec.resource_id = resource_id;
  rec.details = details;
  model::Values values = rec.ToValues();
  // Erasing the keys drops these columns from the insert.
  values.erase("ip_address");
  values.erase("student_id");
  model::InsertOptions opts;
  opts.clock = clock;
  model::Insert(tx, model::AuditLog::Table(), values, opts);
}

}  // namespace repository::bank
