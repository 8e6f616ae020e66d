#pragma once
// SQL of question banks: counters, scoped lists, one bank, code and slug
// checks, collaborators, switches and the deletion of a bank with its rows.
// Relations of a list are loaded with one statement per relation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"

namespace pqxx {
class transaction_base;
}

namespace repository::bank {

using Ids = std::vector<std::uint64_t>;

// The seven counters above the bank list, over the whole table.
struct BankStats {
  std::int64_t total_banks = 0;
  std::int64_t total_questions = 0;
  std::int64_t active_banks = 0;
  std::int64_t inactive_banks = 0;
  std::int64_t total_mix_banks = 0;
  std::int64_t total_regular_banks = 0;
  std::int64_t contributing_teachers = 0;
};
BankStats CountStats(pqxx::transaction_base& tx);

// Which banks a list shows. Texts are used as sent (empty: no filter).
struct BankFilter {
  bool scoped = false;          // only banks the caller owns or collaborates on
  std::uint64_t caller_id = 0;  // for scoped
  std::string owner_id;         // unscoped callers only
  std::string search;           // title or code, ILIKE %search%
  std::string bank_type;        // "standard" also matches NULL and ""
  std::string is_active;        // "true" or "false"; anything else no filter
  std::string subject_id;
};
std::int64_t CountBanks(pqxx::transaction_base& tx, const BankFilter& filter);
// One page, newest first.
std::vector<model::QuestionBank> ListBanks(pqxx::transaction_base& tx, const BankFilter& filter, std::int64_t limit,
                                           std::int64_t offset);

std::optional<model::QuestionBank> FindBank(pqxx::transaction_base& tx, std::uint64_t id);
// The banks that exist among ids, by id.
std::map<std::uint64_t, model::QuestionBank> FindBanks(pqxx::transaction_base& tx, const Ids& ids);
// How many banks exist among ids (each once, however often it is listed).
std::size_t CountExistingBanks(pqxx::transaction_base& tx, const Ids& ids);

// Relations, loaded for many banks at once.
std::map<std::uint64_t, model::Subject> SubjectsByID(pqxx::transaction_base& tx, const Ids& ids);
std::map<std::uint64_t, model::User> UsersByID(pqxx::transaction_base& tx, const Ids& ids);
// Collaborator rows of the banks, by ascending id.
std::vector<model::QuestionBankAccess> AccessesOfBanks(pqxx::transaction_base& tx, const Ids& bank_ids);

// Number of questions per bank (banks without questions are absent).
std::map<std::uint64_t, std::int64_t> CountQuestionsByBank(pqxx::transaction_base& tx, const Ids& bank_ids);
// Number of the bank's questions per stored type.
std::map<std::string, std::int64_t> CountQuestionsByType(pqxx::transaction_base& tx, std::uint64_t bank_id);
// Writes total_questions alone (updated_at untouched).
void SetTotalQuestions(pqxx::transaction_base& tx, std::uint64_t bank_id, std::int64_t total);
// total_questions + delta (never below 0), evaluated in the database.
void AddTotalQuestions(pqxx::transaction_base& tx, std::uint64_t bank_id, std::int64_t delta);

// Whether another bank (id != exclude_id) has this code, ignoring letter case.
bool CodeTaken(pqxx::transaction_base& tx, const std::string& code, std::uint64_t exclude_id);
// The slugs of other banks that begin with prefix.
std::vector<std::string> SlugsWithPrefix(pqxx::transaction_base& tx, const std::string& prefix,
                                         std::uint64_t exclude_id);

// One "editor" row per user id, in one statement.
void InsertAccesses(pqxx::transaction_base& tx, std::uint64_t bank_id, const Ids& user_ids);
void DeleteAccesses(pqxx::transaction_base& tx, std::uint64_t bank_id);

// Number of schedule_banks rows that name the bank.
std::int64_t CountScheduleUses(pqxx::transaction_base& tx, std::uint64_t bank_id);

// Deletes the options, questions and passages of the bank.
void DeleteQuestionsAndPassages(pqxx::transaction_base& tx, std::uint64_t bank_id);

// Deletes the options, questions, passages, score bands and collaborators of
// the bank, then the bank row.
void DeleteBankWithRows(pqxx::transaction_base& tx, std::uint64_t bank_id);

// is_active of the listed banks (and updated_at); scoped to the caller's banks
// when scoped. Returns the number of rows changed.
std::size_t SetActive(pqxx::transaction_base& tx, const Ids& ids, bool active, bool scoped, std::uint64_t caller_id,
                      model::Time now);

}  // namespace repository::bank
