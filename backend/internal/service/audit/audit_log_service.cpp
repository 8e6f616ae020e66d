/*
 * Writes audit records and reads one resource's records a page at a time. Both LogActivity
 * overloads build the row through NewRecord, whose details text comes from Details, and insert it
 * with the repository. The overload without a transaction opens its own and turns any
 * std::exception into error text. GetResourceLogs applies the bank access rule, then counts, pages
 * and attaches users and students in one transaction.
 */
#include "internal/service/audit/audit_log_service.h"

#include <limits>
#include <map>
#include <pqxx/pqxx>
#include <set>

#include "internal/database/database.h"
#include "internal/repository/audit/audit_repository.h"
#include "internal/repository/student/student_repository.h"
#include "internal/repository/users/user_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/caller.h"
#include "internal/service/errors.h"
#include "internal/utils/response/response.h"

namespace audit {

namespace {

constexpr const char* kNoBank = "Bank soal tidak ditemukan";

// Only details is transformed, wrapped by Details as {"message": description}. created_at is
// whatever time the caller read from the clock.
model::AuditLog NewRecord(model::OptId user_id, model::OptId student_id, const std::string& action,
                          const std::string& resource_type, model::OptId resource_id, const std::string& description,
                          const std::string& ip_address, model::Time now) {
  model::AuditLog rec;
  rec.user_id = user_id;
  rec.student_id = student_id;
  rec.action = action;
  rec.resource_type = resource_type;
  rec.resource_id = resource_id;
  rec.details = Details(description);
  rec.ip_address = ip_address;
  rec.created_at = now;
  return rec;
}

}  // namespace

// ordered_json keeps insertion order, so message is always the first member. A "message" key in
// extra is skipped so it cannot replace it, and an extra that is not an object adds nothing.
// Example: Details("Import", {{"rows", 3}}) gives {"message":"Import","rows":3}.
std::string Details(const std::string& message, const nlohmann::ordered_json& extra) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["message"] = message;
  if (extra.is_object()) {
    for (const auto& [k, v] : extra.items()) {
      if (k != "message") j[k] = v;
    }
  }
  // The replace handler substitutes invalid UTF-8 instead of throwing, so a bad byte in a
  // description cannot fail the write.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AuditLogService::AuditLogService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

std::optional<std::string> AuditLogService::LogActivity(model::OptId user_id, model::OptId student_id,
                                                        const std::string& action, const std::string& resource_type,
                                                        model::OptId resource_id, const std::string& description,
                                                        const std::string& ip_address) {
  try {
    // Any std::exception from the transaction lands in the catch below, so this overload reports
    // failure only through its return value.
    db_->Tx([&](pqxx::work& tx) {
      LogActivity(tx, user_id, student_id, action, resource_type, resource_id, description, ip_address);
    });
    return std::nullopt;
  } catch (const std::exception& e) {
    return response::ErrorText(e);
  }
}

void AuditLogService::LogActivity(pqxx::transaction_base& tx, model::OptId user_id, model::OptId student_id,
                                  const std::string& action, const std::string& resource_type, model::OptId resource_id,
                                  const std::string& description, const std::string& ip_address) {
  auto rec = NewRecord(user_id, student_id, action, resource_type, resource_id, description, ip_address, clock_());
  repository::audit::Insert(tx, rec, clock_);
}

ResourceLogs AuditLogService::GetResourceLogs(std::uint64_t caller_id, const std::string& role,
                                              const std::string& resource_type, std::uint64_t resource_id,
                                              std::int64_t limit, std::int64_t offset) {
  // Only a bank's records are guarded, and only for roles that do not reach every bank; other
  // resource types are listed for any caller.
  const bool bank = resource_type == "bank" && !bank::ReachesEveryBank(role);
  // An id above the int64 maximum matches no row. A guarded bank then answers NotFound like a
  // missing one, and anything else gets an empty page with total 0, without touching the database.
  if (resource_id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    if (bank) throw service::NotFound(kNoBank);
    return ResourceLogs{};  // beyond any stored id
  }
  return db_->Tx([&](pqxx::work& tx) {
    if (bank) {
      // Access is decided before anything is read; Missing and Refused throw, which aborts the
      // transaction.
      const auto reach = bank::CheckBankAccess(tx, caller_id, role, resource_id);
      if (reach == bank::BankReach::Missing) throw service::NotFound(kNoBank);
      if (reach == bank::BankReach::Refused) throw service::Forbidden(bank::kNoBankAccess);
    }
    ResourceLogs out;
    // The total and the page come from the same transaction, so total counts every record of the
    // resource, not just this page.
    out.total = repository::audit::CountOfResource(tx, resource_type, resource_id);
    out.logs = repository::audit::FindPageOfResource(tx, resource_type, resource_id, limit, offset);
    // The sets collapse repeated ids, so each user and student is fetched once however many
    // records share them.
    std::set<std::uint64_t> user_ids, student_ids;
    for (const auto& rec : out.logs) {
      if (rec.user_id) user_ids.insert(*rec.user_id);
      if (rec.student_id) student_ids.insert(*rec.student_id);
    }

    std::map<std::uint64_t, std::shared_ptr<model::User>> users;
    if (!user_ids.empty()) {
      for (auto& u : repository::users::FindByIDs(tx, {user_ids.begin(), user_ids.end()})) {
        auto p = std::make_shared<model::User>(std::move(u));
        users[p->id] = p;
      }
    }
    std::map<std::uint64_t, std::shared_ptr<model::Student>> students;
    for (auto& s : repository::student::FindByIDs(tx, {student_ids.begin(), student_ids.end()})) {
      auto p = std::make_shared<model::Student>(std::move(s));
      students[p->id] = p;
    }
    // A record whose id found no row keeps its pointer empty; records sharing an id share one
    // loaded object.
    for (auto& rec : out.logs) {
      if (rec.user_id) {
        auto it = users.find(*rec.user_id);
        if (it != users.end()) rec.user = it->second;
      }
      if (rec.student_id) {
        auto it = students.find(*rec.student_id);
        if (it != students.end()) rec.student = it->second;
      }
    }
    return out;
  });
}

}  // namespace audit
