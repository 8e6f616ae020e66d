#pragma once
// The statements of the system backup: reading the tables batch by batch for
// the export, writing one record of each table for the restore, the restore's
// look-ups and repairs, and the reset's truncations. Each runs inside the
// caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/repository/backup/backup_tables.h"

namespace pqxx {
class transaction_base;
class result;
}  // namespace pqxx

namespace repository::backup {

// ---- export ----

// Whether the table holds any row.
bool HasRows(pqxx::transaction_base& tx, const TableSpec& table);
// Up to limit rows after the given order key (all from the start when none),
// in ascending key order, with the spec's fields in order.
pqxx::result ReadBatch(pqxx::transaction_base& tx, const TableSpec& table, std::optional<std::int64_t> after,
                       int limit);

// ---- restore ----

// How a record finds the stored row it overwrites.
enum class Match {
  kPrimaryKey,  // insert, or overwrite every column of the row with the same id
  kNaturalKey,  // insert, or overwrite the listed columns of the row with the same key
  kPairUpdate,  // overwrite the listed columns of every row of the pair, else insert (no unique index)
  kPairUnique,  // insert, or overwrite the listed columns of the pair's row (unique index)
};

struct RestoreRule {
  Match match = Match::kPrimaryKey;
  std::vector<std::string> key;      // the natural key or pair
  std::vector<std::string> updates;  // the columns a natural-key or pair match overwrites
  bool drop_id = false;              // the record's id is never used
  const char* failure = "";          // "gagal restore ...: " comes before the database's text
  unsigned counter = 0;              // the scope whose counter counts the record, 0 for none
};

const RestoreRule& RuleOf(const TableSpec& table);

// One record's column values in the spec's field order (nullopt: SQL null),
// written by the table's rule. with_id: the record carries an id to keep.
// restored_at: the restore's time (RFC 3339), the updated_at of an
// overwritten row.
void WriteRecord(pqxx::transaction_base& tx, const TableSpec& table,
                 const std::vector<std::optional<std::string>>& values, bool with_id, const std::string& restored_at);

// Whether records of this table can be written several in one statement (a
// pair found by an update first is written one at a time).
bool WritesTogether(const TableSpec& table);
// The positions of the values a record's conflict with a stored row is
// decided on (empty: a plain insert). Records written together must differ in
// them: one statement cannot overwrite a row twice.
std::vector<int> ConflictKey(const TableSpec& table, bool with_id);
// Several records of one table in one statement, in order, each written as
// WriteRecord writes it; with_id alike for all of them.
void WriteRecords(pqxx::transaction_base& tx, const TableSpec& table,
                  const std::vector<std::vector<std::optional<std::string>>>& records, bool with_id,
                  const std::string& restored_at);

// Every id of a table (programs, exam events: the restore's reference checks).
std::vector<std::uint64_t> AllIds(pqxx::transaction_base& tx, const char* table);
// The password hash of the first staff account with this id or e-mail.
std::optional<std::string> StoredPasswordHash(pqxx::transaction_base& tx, std::uint64_t id, const std::string& email);
// The clear password of the first student with this id or login code.
std::optional<std::string> StoredPasswordPlain(pqxx::transaction_base& tx, std::uint64_t id,
                                               const std::string& student_code);

// session_replication_role for the transaction's connection: "replica" turns
// off foreign-key checks and triggers, "origin" turns them on again.
void SetReplicaRole(pqxx::transaction_base& tx, bool replica);
// The database user the server connects as.
std::string CurrentUser(pqxx::transaction_base& tx);
// Whether the error is PostgreSQL's refusal of a privilege (42501).
bool IsPrivilegeError(const std::exception& e);

// Schedules that have exam sessions but no bank link get one link (sequence
// 0) per bank owning a question of their sessions' question sequences.
void RepairScheduleBanks(pqxx::transaction_base& tx);

// Students' and schedules' religions written in another spelling of a known
// religion (a file from before one spelling was kept) take its one form.
void NormalizeReligions(pqxx::transaction_base& tx);

// A pending scoring for a finished session of this id; false when there is no
// such finished session.
bool RestorePendingScoring(pqxx::transaction_base& tx, std::uint64_t session_id);

// ---- what a restore replaces ----

// A stored exam session that is newer (updated later) than the record of the
// same id that would overwrite it.
struct NewerSession {
  std::uint64_t id = 0;
  std::string status;
  std::string answers;  // JSON text
};
// The stored sessions among ids (with the records' update times, RFC 3339 or
// "-infinity", in the same order) updated after their record; a stored row
// without an update time counts as updated after it.
std::vector<NewerSession> SessionsNewerThan(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                            const std::vector<std::string>& updated_at);
// The stored values of these settings keys (keys without a row are left out).
std::vector<std::pair<std::string, std::string>> SettingValues(pqxx::transaction_base& tx,
                                                               const std::vector<std::string>& keys);

// ---- reset ----

// The three truncations, each with its tables' identities restarted and
// everything that refers to them emptied too.
void TruncateExamTransactions(pqxx::transaction_base& tx);
void TruncateQuestionBanks(pqxx::transaction_base& tx);
void TruncateMasterData(pqxx::transaction_base& tx);

// When the seeded administrator (id 1) was made: the moment the data of this
// installation began (a factory reset makes it again).
std::optional<model::Time> DataBeganAt(pqxx::transaction_base& tx);

}  // namespace repository::backup
