/*
 * Runs the SQL of question banks inside the caller's pqxx transaction. It covers whole-table
 * counters, filtered and paged lists, look-ups of one or many banks with their subjects, users and
 * collaborators, question counters, code and slug checks, collaborator writes, switches and
 * deletions. Where builds the list conditions and binds their values as parameters of a Query, so
 * CountBanks and ListBanks select the same rows for the same filter. The look-ups that take many
 * ids use one statement with an id array, and they return at once on an empty list without
 * querying. Deletions remove dependent rows before the rows they are found through.
 */
#include "internal/repository/bank/bank_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/bank/sql_util.h"

namespace repository::bank {

BankStats CountStats(pqxx::transaction_base& tx) {
  // All seven counters come back as one row in one round trip. The regular count covers
  // 'standard', NULL and '', so banks of any other type are counted as neither mix nor regular.
  // count(DISTINCT owner_id) skips NULL owners.
  auto r = tx.exec(
      "SELECT (SELECT count(*) FROM question_banks), "
      "(SELECT count(*) FROM questions), "
      "(SELECT count(*) FROM question_banks WHERE is_active = true), "
      "(SELECT count(*) FROM question_banks WHERE is_active = false), "
      "(SELECT count(*) FROM question_banks WHERE bank_type = 'mix'), "
      "(SELECT count(*) FROM question_banks WHERE bank_type = 'standard' OR bank_type IS NULL OR bank_type = ''), "
      "(SELECT count(DISTINCT owner_id) FROM question_banks)");
  BankStats s;
  s.total_banks = r[0][0].as<std::int64_t>();
  s.total_questions = r[0][1].as<std::int64_t>();
  s.active_banks = r[0][2].as<std::int64_t>();
  s.inactive_banks = r[0][3].as<std::int64_t>();
  s.total_mix_banks = r[0][4].as<std::int64_t>();
  s.total_regular_banks = r[0][5].as<std::int64_t>();
  s.contributing_teachers = r[0][6].as<std::int64_t>();
  return s;
}

namespace {

// Returns "" when the filter sets nothing, else " WHERE " followed by the parts joined with AND.
std::string Where(const BankFilter& f, Query& q) {
  std::vector<std::string> parts;
  // A scoped filter takes precedence: owner_id is then ignored.
  if (f.scoped) {
    // The caller id is bound once, and the placeholder p stands in both comparisons.
    const std::string p = q.Param(std::to_string(f.caller_id));
    parts.push_back("(owner_id = " + p + " OR id IN (SELECT bank_id FROM cbt_bank_accesses WHERE user_id = " + p +
                    "))");
  } else if (!f.owner_id.empty()) {
    parts.push_back("(owner_id = " + q.Param(f.owner_id) + ")");
  }
  if (!f.search.empty()) {
    // One bound value serves both title and code, e.g. search "bio" binds "%bio%".
    const std::string p = q.Param("%" + f.search + "%");
    parts.push_back("(title ILIKE " + p + " OR code ILIKE " + p + ")");
  }
  if (f.bank_type == "standard") {
    const std::string p = q.Param(f.bank_type);
    // "standard" also matches NULL and empty types, the same as the counter in CountStats.
    parts.push_back("(bank_type = " + p + " OR bank_type IS NULL OR bank_type = '')");
  } else if (!f.bank_type.empty()) {
    parts.push_back("(bank_type = " + q.Param(f.bank_type) + ")");
  }
  // Only the exact texts "true" and "false" filter; any other value adds no condition.
  if (f.is_active == "true") parts.push_back("(is_active = true)");
  if (f.is_active == "false") parts.push_back("(is_active = false)");
  if (!f.subject_id.empty()) parts.push_back("(subject_id = " + q.Param(f.subject_id) + ")");
  std::string out;
  // Two parts give " WHERE (a) AND (b)".
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " AND " : " WHERE ") + parts[i];
  return out;
}

}  // namespace

std::int64_t CountBanks(pqxx::transaction_base& tx, const BankFilter& filter) {
  Query q;
  // Where binds its values into q before Exec runs the statement.
  q.sql = "SELECT count(*) FROM question_banks" + Where(filter, q);
  return Exec(tx, q)[0][0].as<std::int64_t>();
}

std::vector<model::QuestionBank> ListBanks(pqxx::transaction_base& tx, const BankFilter& filter, std::int64_t limit,
                                           std::int64_t offset) {
  Query q;
  q.sql = "SELECT * FROM question_banks" + Where(filter, q);
  // id DESC breaks ties between equal created_at values, so pages do not overlap or skip rows.
  q.sql += " ORDER BY created_at DESC, id DESC";
  // A negative limit adds no LIMIT, and an offset of 0 or less adds no OFFSET. For example, limit
  // 20 with offset 40 returns the third page of 20.
  if (limit >= 0) q.sql += " LIMIT " + q.Param(std::to_string(limit));
  if (offset > 0) q.sql += " OFFSET " + q.Param(std::to_string(offset));
  std::vector<model::QuestionBank> out;
  for (const auto& row : Exec(tx, q)) out.push_back(model::QuestionBank::FromRow(row));
  return out;
}

std::optional<model::QuestionBank> FindBank(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params("SELECT * FROM question_banks WHERE id = $1", id);
  if (rows.empty()) return std::nullopt;
  return model::QuestionBank::FromRow(rows[0]);
}

std::map<std::uint64_t, model::QuestionBank> FindBanks(pqxx::transaction_base& tx, const Ids& ids) {
  std::map<std::uint64_t, model::QuestionBank> out;
  if (ids.empty()) return out;
  // The result is keyed by id, so an id listed twice appears once, and ids with no bank are
  // absent.
  for (const auto& row : tx.exec_params("SELECT * FROM question_banks WHERE id = ANY($1::bigint[])", IdArray(ids))) {
    auto b = model::QuestionBank::FromRow(row);
    out.emplace(b.id, std::move(b));
  }
  return out;
}

std::size_t CountExistingBanks(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return 0;
  // ANY matches each existing row once, so ids {3, 3, 9} with both banks present count 2.
  return tx.exec_params1("SELECT count(*) FROM question_banks WHERE id = ANY($1::bigint[])", IdArray(ids))[0]
      .as<std::size_t>();
}

std::map<std::uint64_t, model::Subject> SubjectsByID(pqxx::transaction_base& tx, const Ids& ids) {
  std::map<std::uint64_t, model::Subject> out;
  if (ids.empty()) return out;
  for (const auto& row : tx.exec_params("SELECT * FROM subjects WHERE id = ANY($1::bigint[])", IdArray(ids))) {
    auto s = model::Subject::FromRow(row);
    out.emplace(s.id, std::move(s));
  }
  return out;
}

std::map<std::uint64_t, model::User> UsersByID(pqxx::transaction_base& tx, const Ids& ids) {
  std::map<std::uint64_t, model::User> out;
  if (ids.empty()) return out;
  for (const auto& row : tx.exec_params("SELECT * FROM users WHERE id = ANY($1::bigint[])", IdArray(ids))) {
    auto u = model::User::FromRow(row);
    // The password hash is cleared, so the returned users never carry it.
    u.password_hash.clear();
    out.emplace(u.id, std::move(u));
  }
  return out;
}

std::vector<model::QuestionBankAccess> AccessesOfBanks(pqxx::transaction_base& tx, const Ids& bank_ids) {
  std::vector<model::QuestionBankAccess> out;
  if (bank_ids.empty()) return out;
  for (const auto& row : tx.exec_params("SELECT * FROM cbt_bank_accesses WHERE bank_id = ANY($1::bigint[]) ORDER BY id",
                                        IdArray(bank_ids))) {
    out.push_back(model::QuestionBankAccess::FromRow(row));
  }
  return out;
}

std::map<std::uint64_t, std::int64_t> CountQuestionsByBank(pqxx::transaction_base& tx, const Ids& bank_ids) {
  std::map<std::uint64_t, std::int64_t> out;
  if (bank_ids.empty()) return out;
  for (const auto& row : tx.exec_params(
           "SELECT bank_id, COUNT(*) AS total FROM questions WHERE bank_id = ANY($1::bigint[]) GROUP BY bank_id",
           IdArray(bank_ids))) {
    // Banks with no questions produce no group, so callers must read a missing key as 0.
    out[row[0].as<std::uint64_t>()] = row[1].as<std::int64_t>();
  }
  return out;
}

std::map<std::string, std::int64_t> CountQuestionsByType(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  std::map<std::string, std::int64_t> out;
  for (const auto& row : tx.exec_params(
           "SELECT type::text, count(id) AS count FROM questions WHERE bank_id = $1 GROUP BY type", bank_id)) {
    // The type is cast to text, so its text becomes the map key.
    out[row[0].c_str()] = row[1].as<std::int64_t>();
  }
  return out;
}

void SetTotalQuestions(pqxx::transaction_base& tx, std::uint64_t bank_id, std::int64_t total) {
  tx.exec_params("UPDATE question_banks SET total_questions = $2 WHERE id = $1", bank_id, total);
}

void AddTotalQuestions(pqxx::transaction_base& tx, std::uint64_t bank_id, std::int64_t delta) {
  // A negative delta subtracts its magnitude, floored at 0: a total of 3 with delta -5 becomes 0.
  if (delta >= 0) {
    tx.exec_params("UPDATE question_banks SET total_questions = total_questions + $2 WHERE id = $1", bank_id, delta);
  } else {
    tx.exec_params("UPDATE question_banks SET total_questions = GREATEST(0, total_questions - $2) WHERE id = $1",
                   bank_id, -delta);
  }
}

bool CodeTaken(pqxx::transaction_base& tx, const std::string& code, std::uint64_t exclude_id) {
  // The comparison ignores case; exclude_id lets an edit skip the bank it is changing.
  auto r = tx.exec_params("SELECT count(*) FROM question_banks WHERE LOWER(code) = LOWER($1) AND id <> $2", code,
                          exclude_id);
  return r[0][0].as<std::int64_t>() > 0;
}

std::vector<std::string> SlugsWithPrefix(pqxx::transaction_base& tx, const std::string& prefix,
                                         std::uint64_t exclude_id) {
  std::vector<std::string> out;
  for (const auto& row : tx.exec_params(
           "SELECT slug FROM question_banks WHERE left(slug, length($1)) = $1 AND id <> $2", prefix, exclude_id)) {
    out.push_back(row[0].c_str());
  }
  return out;
}

void InsertAccesses(pqxx::transaction_base& tx, std::uint64_t bank_id, const Ids& user_ids) {
  if (user_ids.empty()) return;
  // WITH ORDINALITY and ORDER BY n insert the rows in the order of user_ids. Every row gets
  // 'editor' and the database's now().
  tx.exec_params(
      "INSERT INTO cbt_bank_accesses (bank_id, user_id, access_level, created_at) "
      "SELECT $1, u, 'editor', now() FROM unnest($2::bigint[]) WITH ORDINALITY AS t(u, n) ORDER BY n",
      bank_id, IdArray(user_ids));
}

void DeleteAccesses(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  tx.exec_params("DELETE FROM cbt_bank_accesses WHERE bank_id = $1", bank_id);
}

std::int64_t CountScheduleUses(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  return tx.exec_params("SELECT count(*) FROM schedule_banks WHERE bank_id = $1", bank_id)[0][0].as<std::int64_t>();
}

void DeleteQuestionsAndPassages(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  // Options go first because they are found through their questions' bank_id. Deleting the
  // questions first would leave this subquery empty and the options behind.
  tx.exec_params("DELETE FROM question_options WHERE question_id IN (SELECT id FROM questions WHERE bank_id = $1)",
                 bank_id);
  tx.exec_params("DELETE FROM questions WHERE bank_id = $1", bank_id);
  tx.exec_params("DELETE FROM question_passages WHERE bank_id = $1", bank_id);
}

// Same order as above; then the score bands and collaborators go, and the bank row is deleted
// last.
void DeleteBankWithRows(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  tx.exec_params("DELETE FROM question_options WHERE question_id IN (SELECT id FROM questions WHERE bank_id = $1)",
                 bank_id);
  tx.exec_params("DELETE FROM questions WHERE bank_id = $1", bank_id);
  tx.exec_params("DELETE FROM question_passages WHERE bank_id = $1", bank_id);
  tx.exec_params("DELETE FROM assessment_ranges WHERE bank_id = $1", bank_id);
  tx.exec_params("DELETE FROM cbt_bank_accesses WHERE bank_id = $1", bank_id);
  tx.exec_params("DELETE FROM question_banks WHERE id = $1", bank_id);
}

std::size_t SetActive(pqxx::transaction_base& tx, const Ids& ids, bool active, bool scoped, std::uint64_t caller_id,
                      model::Time now) {
  if (ids.empty()) return 0;
  // The time is turned into text through model::Value, or "" when it gives none.
  const std::string stamp = model::Value(now).text().value_or("");
  pqxx::result r;
  // Scoped, banks the caller neither owns nor collaborates on are skipped, so the count returned
  // can be below ids.size().
  if (scoped) {
    r = tx.exec_params(
        "UPDATE question_banks SET is_active = $2, updated_at = $3 WHERE id = ANY($1::bigint[]) "
        "AND (owner_id = $4 OR id IN (SELECT bank_id FROM cbt_bank_accesses WHERE user_id = $4))",
        IdArray(ids), active, stamp, caller_id);
  } else {
    r = tx.exec_params("UPDATE question_banks SET is_active = $2, updated_at = $3 WHERE id = ANY($1::bigint[])",
                       IdArray(ids), active, stamp);
  }
  // affected_rows counts each changed bank once, even if its id is listed twice.
  return r.affected_rows();
}

}  // namespace repository::bank
