#pragma once
// The audit log: who did what to which resource, with a short description and
// the client's address (table audit_logs), and the page-by-page listing of one
// resource's records.
//
// Any subsystem may write through LogActivity; the write never decides
// anything, so callers usually go on whatever it returns.
//
//   audit->LogActivity(user_id, std::nullopt, "DUPLICATE_BANK", "bank", new_id,
//                      "Duplikasi bank soal", c.req.ClientIP());
//
// details is always a JSON object with at least a text member "message";
// LogActivity writes exactly that member. Writers that add counters build the
// object with Details(message, extra) and insert through the same table.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace audit {

struct ResourceLogs {
  std::vector<model::AuditLog> logs;  // newest first, user and student loaded
  std::int64_t total = 0;             // every record of the resource
};

class AuditLogService {
 public:
  explicit AuditLogService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Inserts one record with details {"message": description} and created_at the
  // current time. Returns the database's error text, or nullopt when stored.
  // Never throws.
  std::optional<std::string> LogActivity(model::OptId user_id, model::OptId student_id, const std::string& action,
                                         const std::string& resource_type, model::OptId resource_id,
                                         const std::string& description, const std::string& ip_address);

  // The same insert inside a caller's transaction; throws on database errors
  // (which abort that transaction).
  void LogActivity(pqxx::transaction_base& tx, model::OptId user_id, model::OptId student_id, const std::string& action,
                   const std::string& resource_type, model::OptId resource_id, const std::string& description,
                   const std::string& ip_address);

  // One page of a resource's records, newest first, and their total count.
  // The resource's own access rule is applied first: the records of a bank
  // are read by whoever may open the bank (service::Forbidden otherwise,
  // service::NotFound for a bank that no longer exists, unless the role
  // reaches every bank). Throws on database errors.
  ResourceLogs GetResourceLogs(std::uint64_t caller_id, const std::string& role, const std::string& resource_type,
                               std::uint64_t resource_id, std::int64_t limit, std::int64_t offset);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

// The details text of a record: {"message": message} followed by the members of
// extra (an object), encoded as JSON.
std::string Details(const std::string& message, const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());

}  // namespace audit
