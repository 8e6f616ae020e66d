#pragma once
// Role privileges: which screens and actions the staff roles "guru" and
// "operator" get. Built-in defaults per role, overridden key by key by the map
// stored for the role in md_role_permissions. Administrators always pass.
//
// Keys are dotted: "banks" is a screen, "banks.mix" an action on it. A dotted
// key that a map lacks falls back to its screen.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace master_data {

class SettingService;

using PrivilegeMap = std::map<std::string, bool>;

// The 29 built-in keys, in their display order.
const std::vector<std::string>& PrivilegeKeys();

// The built-in map of a role: the 29 keys for "guru" and "operator", empty otherwise.
PrivilegeMap DefaultPrivileges(const std::string& role);

// Privileges that only an administrator may switch on for a role that lacks
// them: managing staff accounts and changing settings and privileges.
const std::vector<std::string>& AdminGrantedPrivileges();

class PrivilegeService {
 public:
  // settings: where the live-score switch is read; without it, from the table.
  explicit PrivilegeService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock(),
                            std::shared_ptr<SettingService> settings = nullptr);

  // Role -> effective map: "guru" and "operator" always, other roles only when
  // stored (with their stored keys alone). Never fails: a failing read gives the
  // defaults.
  std::map<std::string, PrivilegeMap> GetPrivileges();

  // Stores the map for the role, replacing its earlier stored map as a whole.
  // Throws on database errors.
  void UpdatePrivileges(const std::string& role, const PrivilegeMap& privileges);

  // The defaults of the role with its stored keys copied over.
  PrivilegeMap GetRolePrivilege(const std::string& role);

  // "admin" always; else the key's value, else (for a dotted key) its screen's
  // value, else false.
  bool CanAccess(const std::string& role, const std::string& key);

  // The admin-only privileges that the new map would switch on for a role that
  // does not have them now (empty when none).
  std::vector<std::string> NewlyGrantedAdminPrivileges(const std::string& role, const PrivilegeMap& privileges);

  struct Decision {
    bool allowed = false;
    std::string message;               // the refusal text when not allowed
    std::optional<std::string> error;  // a database failure that came with the refusal
  };
  // Whether a staff user may see the live scores of a schedule.
  Decision CanAccessScheduleLiveScore(std::uint64_t user_id, const std::string& role, std::uint64_t schedule_id);

 private:
  // Stored maps by role; rows whose config is not an object of booleans are
  // passed over. Throws on database errors.
  std::map<std::string, PrivilegeMap> StoredMaps(const std::string* only_role);

  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  std::shared_ptr<SettingService> settings_;
};

}  // namespace master_data
