/*
 * Thin statements on audit_logs: inserting goes through model::Create with the caller's clock,
 * while counting and paging filter by resource type and id.
 */
#include "internal/repository/audit/audit_repository.h"

#include <pqxx/pqxx>

#include "internal/model/write.h"

namespace repository::audit {

void Insert(pqxx::transaction_base& tx, model::AuditLog& rec, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Create(tx, rec, opts);
}

std::int64_t CountOfResource(pqxx::transaction_base& tx, const std::string& resource_type, std::uint64_t resource_id) {
  // The id is sent as decimal text and cast to bigint in SQL.
  return tx
      .exec_params1("SELECT count(*) FROM audit_logs WHERE resource_type = $1 AND resource_id = $2::bigint",
                    resource_type, std::to_string(resource_id))[0]
      .as<std::int64_t>();
}

std::vector<model::AuditLog> FindPageOfResource(pqxx::transaction_base& tx, const std::string& resource_type,
                                                std::uint64_t resource_id, std::int64_t limit, std::int64_t offset) {
  std::vector<model::AuditLog> out;
  // Offset paging, so page 3 of 20 is limit 20, offset 40. Ordering by id as well keeps records of
  // the same instant in one order across pages.
  for (const auto& row :
       tx.exec_params("SELECT * FROM audit_logs WHERE resource_type = $1 AND resource_id = $2::bigint "
                      "ORDER BY created_at DESC, id DESC LIMIT $3 OFFSET $4",
                      resource_type, std::to_string(resource_id), limit, offset))
    out.push_back(model::AuditLog::FromRow(row));
  return out;
}

}  // namespace repository::audit
