#pragma once
// The statements on the audit log (table audit_logs). Each runs inside the
// caller's transaction.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::audit {

// Inserts one record; rec then carries its id.
void Insert(pqxx::transaction_base& tx, model::AuditLog& rec, const model::Clock& clock);

// Records of one resource.
std::int64_t CountOfResource(pqxx::transaction_base& tx, const std::string& resource_type, std::uint64_t resource_id);
// One page of them, newest first; records of the same instant by id, newest first.
std::vector<model::AuditLog> FindPageOfResource(pqxx::transaction_base& tx, const std::string& resource_type,
                                                std::uint64_t resource_id, std::int64_t limit, std::int64_t offset);

}  // namespace repository::audit
