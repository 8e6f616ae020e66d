#pragma once
// SQL of the bank archive and the ZirEZE import: the look-ups that decide a
// restored bank's owner and subject, ids reserved ahead for many rows, the
// rows of a whole bank written in batches, and the importers' audit record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"

namespace pqxx {
class transaction_base;
}

namespace repository::bank {

bool UserExists(pqxx::transaction_base& tx, std::uint64_t id);
// The administrator with the lowest id.
std::optional<std::uint64_t> FirstAdminID(pqxx::transaction_base& tx);
bool SubjectExists(pqxx::transaction_base& tx, std::uint64_t id);
// Whether a bank holds this code or this slug (exactly as written).
bool BankCodeOrSlugTaken(pqxx::transaction_base& tx, const std::string& code, const std::string& slug);

// n fresh ids of the questions table's sequence, in ascending order.
std::vector<std::uint64_t> ReserveQuestionIDs(pqxx::transaction_base& tx, std::size_t n);

// Inserts the questions (with the ids they carry) and then the options, many
// rows per statement, under the insert rule of the data model (a zero value
// takes the column default, a zero time the current time).
void InsertQuestionsAndOptions(pqxx::transaction_base& tx, const std::vector<model::Question>& questions,
                               const std::vector<model::QuestionOption>& options, const model::Clock& clock);

// The audit record of an import into the banks: resource type "bank", the
// user when user_id is not 0, details the JSON object text, and no IP address
// (the column is left out of the insert).
void InsertBankImportAudit(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& action,
                           std::optional<std::uint64_t> resource_id, const std::string& details,
                           const model::Clock& clock);

}  // namespace repository::bank
