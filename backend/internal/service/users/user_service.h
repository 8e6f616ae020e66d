#pragma once
// Staff accounts (users with the roles admin, guru and operator): lists,
// creation, update, deletion with the hand-over of banks and schedules, the
// operators' class links, and the staff workbooks.
//
// Who may touch an administrator: only an administrator may create, change or
// delete an administrator account or give anyone the role "admin". The caller
// passed to the writing operations decides this.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}
namespace pqxx {
class dbtransaction;
}
namespace upload {
class StagedFile;
}
namespace auth {
class LoginThrottle;
}

namespace users {

// Failures: service::Forbidden ("Access denied") for an operation on an
// administrator account by a caller who is not one; service::NotFound for an
// account that does not exist; service::BadRequest and service::Refused with
// the sentence for the caller; anything else is a fault.

// Drops the cached account states when it leaves scope: declared first in
// every operation that changes accounts, so a change takes effect at once.
struct AccountChangeNote {
  AccountChangeNote() = default;
  ~AccountChangeNote();
};

inline constexpr const char* kLastAdminText =
    "Administrator aktif terakhir tidak dapat dihapus, dinonaktifkan, atau diturunkan perannya";
inline constexpr const char* kSelfDeleteText = "Tidak dapat menghapus akun sendiri";

// Who is asking.
struct Caller {
  std::uint64_t id = 0;
  std::string role;
  bool IsAdmin() const { return role == model::role::kAdmin; }
};

struct UserDependencyDetail {
  std::uint64_t user_id = 0;
  std::string name;
  std::string role;
  std::string email;
  std::int64_t bank_count = 0;
  std::int64_t schedule_count = 0;
  nlohmann::ordered_json ToJSON() const;
};

struct BulkDeleteUserResponse {
  int deleted_count = 0;
  int skipped_count = 0;
  bool skipped_self = false;
  bool has_conflicts = false;
  std::vector<UserDependencyDetail> conflicts;
  std::string message;
  // Administrator accounts that a caller who is not an administrator named.
  std::vector<std::uint64_t> skipped_admin_ids;
  nlohmann::ordered_json ToJSON() const;
};

// A row of the staff import that was not written.
struct ImportFailure {
  std::size_t row = 0;  // spreadsheet row number
  std::string email;
  std::string reason;
};

struct ImportResult {
  int success = 0;
  int failed = 0;
  std::vector<ImportFailure> errors;
  nlohmann::ordered_json ToJSON() const;
};

class UserService {
 public:
  // default_staff_password: DEFAULT_STAFF_PASSWORD, given to imported accounts
  // whose password cell is empty ("" when not configured).
  UserService(std::shared_ptr<database::DB> db, std::string default_staff_password,
              model::Clock clock = model::SystemClock());

  // Every account ordered by name, with its classes and group_ids.
  std::vector<model::User> GetUsers();
  // The accounts of one role ("teacher" is "guru"); every account for another value.
  std::vector<model::User> GetUsersByRole(const std::string& role);
  std::optional<model::User> FindByID(std::uint64_t id);

  // Creates the account (is_active as sent, false included; left out, the
  // column default: active); for an operator also links the listed classes
  // that exist. Throws BadRequest, Forbidden, or the database's error.
  model::User CreateUser(const Caller& caller, model::NewRow<model::User> account, const std::string& password,
                         const std::vector<std::uint64_t>& group_ids);

  // Wrong current passwords count as failed logins of the account under this
  // throttle (the logins' own), and a held account changes nothing.
  void SetLoginThrottle(std::shared_ptr<auth::LoginThrottle> throttle);

  // Writes the allow-listed keys of changes (name, nip, email, role, is_active,
  // avatar_url, and password with or without current_password). When
  // self_service is set (the caller's own account, without the staff-page
  // privilege), only name, avatar_url and a password with the right
  // current_password are taken. A current_password is checked as a login of
  // the account from address: auth::LoginThrottled while the throttle holds it.
  // Throws NotFound, BadRequest, Forbidden, or the database's error.
  void UpdateUser(const Caller& caller, std::uint64_t id, const nlohmann::json& changes,
                  const std::vector<std::uint64_t>& group_ids, bool group_ids_supplied, bool self_service = false,
                  const std::string& address = "");

  // Links a staged avatar picture to the account (under the rules of
  // UpdateUser) and commits it, removing the previous avatar file. Returns the
  // avatar's URL path ("/uploads/avatars/<name>").
  std::string SetAvatar(const Caller& caller, std::uint64_t id, upload::StagedFile& avatar, bool self_service);

  // Deletes one account and its class links, bank-collaborator rows, AI
  // settings and stored keys in one transaction. Throws Refused (it owns a
  // bank), Forbidden, or the database's error.
  void DeleteUser(const Caller& caller, std::uint64_t id);

  // One transaction: the accounts that can go are deleted together with the
  // forced ones, or none is. Throws BadRequest for an empty list.
  BulkDeleteUserResponse BulkDeleteUsers(const Caller& caller, const std::vector<std::uint64_t>& ids, bool force,
                                         std::optional<std::uint64_t> transfer_to);

  std::string ExportUsers();
  ImportResult ImportUsers(const Caller& caller, std::string_view bytes);

 private:
  void UpdateUser(pqxx::dbtransaction& tx, const Caller& caller, std::uint64_t id, const nlohmann::json& changes,
                  const std::vector<std::uint64_t>& group_ids, bool group_ids_supplied, bool self_service,
                  const std::string& address);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<auth::LoginThrottle> login_throttle_;
  std::string default_staff_password_;
  model::Clock clock_;
};

// The staff template workbook (built without the service).
std::string GenerateUserTemplate();

// "Data_Pengguna_20260305_140700.xlsx" for that time in the process's zone.
std::string ExportFileName(model::Time t);

}  // namespace users
