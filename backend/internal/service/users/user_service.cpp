/*
 * Implements the staff account operations over the users repository. Reads attach each account's
 * class links with one extra query, and writes run in a database transaction that first checks the
 * caller's rights and the rule that one active administrator must remain. Class links are written
 * inside savepoints, so their failure never undoes the account change. Every account-changing
 * operation declares an AccountChangeNote first, whose destructor drops the cached account states
 * when the operation ends, thrown or not. SetAvatar reuses the private transactional UpdateUser,
 * so avatar changes follow the same rules as ordinary updates.
 */
#include "internal/service/users/user_service.h"

#include <algorithm>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/model/write.h"
#include "internal/repository/users/user_repository.h"
#include "internal/service/auth/account_state.h"
#include "internal/service/auth/login_throttle.h"
#include "internal/service/auth/staff_credentials.h"
#include "internal/service/errors.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/text/text.h"
#include "internal/utils/upload/upload.h"

namespace users {

// Runs on every exit from the declaring scope, including stack unwinding after a throw, so the
// cache is dropped even when the change failed.
AccountChangeNote::~AccountChangeNote() { auth::AccountStates::Changed(); }

namespace {

namespace repo = repository::users;
using nlohmann::json;

// Refuses a change that would leave no active administrator: `target` is an
// active administrator about to be removed, deactivated or demoted.
void KeepOneActiveAdmin(pqxx::transaction_base& tx, std::uint64_t target) {
  // Passes when at least one listed active administrator differs from target: ids {5} with target
  // 5 are refused, while {5, 7} pass.
  const auto admins = repo::LockActiveAdmins(tx);
  const bool others = std::any_of(admins.begin(), admins.end(), [&](std::uint64_t id) { return id != target; });
  if (!others) throw service::BadRequest(kLastAdminText);
}

bool ValidRole(const std::string& role) {
  // Compares exactly, so a differently cased name such as "Admin" is not a valid role here.
  return role == model::role::kAdmin || role == model::role::kGuru || role == model::role::kOperator;
}

// The accounts with their classes and group_ids.
std::vector<model::User> WithGroups(pqxx::transaction_base& tx, std::vector<model::User> users) {
  std::vector<std::uint64_t> ids;
  for (const auto& u : users) ids.push_back(u.id);
  // One look-up serves all ids; accounts with no links keep empty assigned_groups and group_ids.
  auto groups = repo::GroupsOfUsers(tx, ids);
  for (auto& u : users) {
    auto it = groups.find(u.id);
    if (it == groups.end()) continue;
    u.assigned_groups = it->second;
    for (const auto& g : u.assigned_groups) u.group_ids.push_back(g.id);
  }
  return users;
}

void ReplaceGroups(pqxx::transaction_base& tx, std::uint64_t user_id, const std::vector<model::Group>& groups) {
  // Deleting all links first makes the new list replace the old one rather than add to it; an
  // empty list leaves the account with no classes.
  repo::DeleteGroupLinks(tx, user_id);
  for (const auto& g : groups) repo::AddGroupLink(tx, user_id, g.id);
}

// Removes the accounts and what hangs on them.
void DeleteAccounts(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // Rows that refer to the accounts are removed before the users rows themselves, so no link,
  // access, setting or key is left pointing at a deleted account.
  repo::DeleteGroupLinksOf(tx, ids);
  repo::DeleteBankAccessesOf(tx, ids);
  repo::DeleteAISettingsOf(tx, ids);
  repo::DeleteAPIKeysOf(tx, ids);
  repo::DeleteUsers(tx, ids);
}

// Runs fn in a savepoint of tx; a failure rolls back only what fn did and is
// otherwise passed over.
template <class F>
void BestEffort(pqxx::dbtransaction& tx, F&& fn) {
  try {
    // A pqxx subtransaction is a savepoint; without it, a failing statement would abort the whole
    // PostgreSQL transaction and the outer write could not commit.
    pqxx::subtransaction sub(tx, "best_effort");
    fn(sub);
    sub.commit();
  } catch (const std::exception&) {
  }
}

// The column value of an update key, checked for its JSON kind.
model::Value TextValue(const json& v, const char* key) {
  // A JSON null gives an empty model::Value; numbers, booleans and objects are refused with a
  // message naming the key.
  if (v.is_null()) return model::Value();
  if (!v.is_string()) {
    throw service::BadRequest(std::string("Format data untuk '") + key + "' tidak sesuai (diharapkan teks)");
  }
  return model::Value(v.get<std::string>());
}

}  // namespace

nlohmann::ordered_json UserDependencyDetail::ToJSON() const {
  nlohmann::ordered_json j;
  j["user_id"] = user_id;
  j["name"] = name;
  j["role"] = role;
  j["email"] = email;
  j["bank_count"] = bank_count;
  j["schedule_count"] = schedule_count;
  return j;
}

nlohmann::ordered_json BulkDeleteUserResponse::ToJSON() const {
  nlohmann::ordered_json j;
  j["deleted_count"] = deleted_count;
  j["skipped_count"] = skipped_count;
  j["skipped_self"] = skipped_self;
  j["has_conflicts"] = has_conflicts;
  // conflicts is always an array, empty included, so a client never meets null there.
  auto& list = j["conflicts"] = nlohmann::ordered_json::array();
  for (const auto& c : conflicts) list.push_back(c.ToJSON());
  j["message"] = message;
  j["skipped_admin_ids"] = skipped_admin_ids;
  return j;
}

UserService::UserService(std::shared_ptr<database::DB> db, std::string default_staff_password, model::Clock clock)
    : db_(std::move(db)),
      default_staff_password_(std::move(default_staff_password)),
      clock_(clock ? std::move(clock) : model::SystemClock()) {}

std::vector<model::User> UserService::GetUsers() {
  return db_->Run([&](pqxx::nontransaction& n) { return WithGroups(n, repo::FindAll(n)); });
}

std::vector<model::User> UserService::GetUsersByRole(const std::string& role_text) {
  // Input is lower-cased and trimmed first, so " Teacher " becomes "teacher" and then "guru"; an
  // unknown role such as "student" returns every account rather than none.
  std::string role = text::TrimAscii(text::AsciiLower(role_text));
  if (role == "teacher") role = model::role::kGuru;
  if (!ValidRole(role)) return GetUsers();
  return db_->Run([&](pqxx::nontransaction& n) { return WithGroups(n, repo::FindByRole(n, role)); });
}

std::optional<model::User> UserService::FindByID(std::uint64_t id) {
  return db_->Run([&](pqxx::nontransaction& n) -> std::optional<model::User> {
    auto u = repo::FindByID(n, id);
    if (!u) return std::nullopt;
    // The single account goes through WithGroups as a one-element list, so it gets its classes the
    // same way the lists do.
    return WithGroups(n, {*u})[0];
  });
}

model::User UserService::CreateUser(const Caller& caller, model::NewRow<model::User> account,
                                    const std::string& password, const std::vector<std::uint64_t>& group_ids) {
  const model::User& user = account.rec;
  const AccountChangeNote note;  // cached account states are dropped once this change is written
  // All checks and the hashing run before the transaction opens, so a refused request never
  // touches the database.
  if (!ValidRole(user.role)) throw service::BadRequest("role tidak valid (harus admin, guru, atau operator)");
  if (user.role == model::role::kAdmin && !caller.IsAdmin()) throw service::Forbidden();
  if (password.empty()) throw service::BadRequest("password wajib diisi untuk user baru");
  if (auto refusal = auth::StaffCredentialsRefusal(user.email, password)) throw service::BadRequest(*refusal);
  std::string hash;
  try {
    hash = crypto::HashPassword(password);
  } catch (const std::exception&) {
    throw service::BadRequest("gagal meng-enkripsi password");
  }
  model::Values v = {{"name", user.name},           {"nip", user.nip},      {"email", user.email}, {"role", user.role},
                     {"is_active", user.is_active}, {"password_hash", hash}};
  // Marks which columns the client actually sent; this is how an omitted is_active falls to the
  // column default while an explicit false is kept.
  model::MarkSent(v, account.sent);
  return db_->Tx([&](pqxx::work& tx) {
    model::User created = repo::Insert(tx, v, clock_);
    // Only operators get class links; for other roles group_ids is ignored.
    if (created.role == model::role::kOperator && !group_ids.empty()) {
      // The account stands even when its classes cannot be linked; they can
      // be set again from the staff page.
      BestEffort(tx, [&](pqxx::transaction_base& sub) {
        // Unknown group ids are dropped; if none of them exists, no link is written.
        auto groups = repo::ExistingGroups(sub, group_ids);
        if (!groups.empty()) {
          ReplaceGroups(sub, created.id, groups);
          created.assigned_groups = groups;
        }
      });
      created.group_ids = group_ids;
    }
    return created;
  });
}

void UserService::SetLoginThrottle(std::shared_ptr<auth::LoginThrottle> throttle) {
  login_throttle_ = std::move(throttle);
}

void UserService::UpdateUser(const Caller& caller, std::uint64_t id, const json& changes,
                             const std::vector<std::uint64_t>& group_ids, bool group_ids_supplied, bool self_service,
                             const std::string& address) {
  const AccountChangeNote note;  // cached account states are dropped once this change is written
  // The public overload only opens the transaction; SetAvatar calls the private overload inside
  // its own transaction.
  db_->Tx([&](pqxx::work& tx) {
    UpdateUser(tx, caller, id, changes, group_ids, group_ids_supplied, self_service, address);
  });
}

void UserService::UpdateUser(pqxx::dbtransaction& tx, const Caller& caller, std::uint64_t id, const json& changes,
                             const std::vector<std::uint64_t>& group_ids, bool group_ids_supplied, bool self_service,
                             const std::string& address) {
  // Read inside the same transaction as the write, so the role and password hash that are checked
  // are the ones being changed.
  auto current = repo::FindByID(tx, id);
  if (!current) throw service::NotFound("user tidak ditemukan");
  if (current->role == model::role::kAdmin && !caller.IsAdmin()) throw service::Forbidden();

  auto key = [&](const char* k) -> const json* {
    auto it = changes.find(k);
    return it == changes.end() ? nullptr : &*it;
  };
  // Yields "" for a missing key, a non-string value or an empty string, so all of these mean no
  // value was given.
  auto nonempty_text = [&](const char* k) {
    const json* v = key(k);
    return v != nullptr && v->is_string() && !v->get<std::string>().empty() ? v->get<std::string>() : std::string();
  };

  model::Values v;
  const std::string password = nonempty_text("password");
  const std::string current_password = nonempty_text("current_password");
  if (!password.empty()) {
    if (auto refusal = auth::StaffPasswordRefusal(password)) throw service::BadRequest(*refusal);
    // A current password is demanded for self service and checked whenever one is sent; an
    // administrator resetting another account without current_password skips the check.
    if (!current_password.empty() || self_service) {
      // A current password is a guess at the account's password like a login:
      // counted with its logins, and refused unchecked while they are held.
      const bool right =
          !current_password.empty() &&
          auth::CheckAsLogin(login_throttle_.get(), auth::StaffThrottleKey(current->email), address,
                             [&] { return crypto::CheckPassword(current_password, current->password_hash); });
      if (!right) throw service::BadRequest("password saat ini tidak sesuai");
    }
    try {
      v["password_hash"] = crypto::HashPassword(password);
    } catch (const std::exception&) {
      throw service::BadRequest("gagal meng-enkripsi password baru");
    }
  }

  // role_after starts as the stored role, so later checks see the unchanged role when no new one
  // is sent.
  std::string role_after = current->role;
  if (self_service) {
    // Self service takes only name and avatar_url; role, email, nip and is_active in changes are
    // ignored.
    if (const json* name = key("name")) v["name"] = TextValue(*name, "name");
    if (const json* avatar = key("avatar_url")) v["avatar_url"] = TextValue(*avatar, "avatar_url");
  } else {
    // The role is validated before the allow-list loop writes it, so an invalid or forbidden role
    // is never stored; a non-string role is left to TextValue below.
    if (const json* role = key("role"); role != nullptr && role->is_string()) {
      const std::string r = role->get<std::string>();
      if (!ValidRole(r)) throw service::BadRequest("role tidak valid");
      if (r == model::role::kAdmin && !caller.IsAdmin()) throw service::Forbidden();
      role_after = r;
    }
    for (const char* k : {"name", "nip", "email", "role", "avatar_url"}) {
      if (const json* val = key(k)) v[k] = TextValue(*val, k);
    }
    if (const json* email = key("email"); email != nullptr && email->is_string()) {
      if (auto refusal = auth::StaffEmailRefusal(email->get<std::string>())) throw service::BadRequest(*refusal);
    }
    if (const json* active = key("is_active")) {
      if (active->is_boolean()) {
        v["is_active"] = active->get<bool>();
      } else if (active->is_null()) {
        v["is_active"] = model::Value();
      } else {
        throw service::BadRequest("Format data untuk 'is_active' tidak sesuai (diharapkan true/false)");
      }
    }
  }

  // The last-admin rule is checked only for an account that is an active administrator now and
  // would stop being one, either by moving to another role or by having is_active set to false.
  if (current->role == model::role::kAdmin && current->is_active) {
    const bool demoted = role_after != model::role::kAdmin;
    const bool deactivated = v.count("is_active") && v.at("is_active").is_zero();
    if (demoted || deactivated) KeepOneActiveAdmin(tx, id);
  }
  repo::Update(tx, id, v, clock_);

  if (self_service) return;
  // The account is saved even when its classes cannot be; they stay as they were.
  BestEffort(tx, [&](pqxx::transaction_base& sub) {
    // Any role but operator loses all its links; an operator's links change only when
    // group_ids_supplied is set, and otherwise stay as stored.
    if (role_after != model::role::kOperator) {
      repo::DeleteGroupLinks(sub, id);
    } else if (group_ids_supplied) {
      ReplaceGroups(sub, id, repo::ExistingGroups(sub, group_ids));
    }
  });
}

std::string UserService::SetAvatar(const Caller& caller, std::uint64_t id, upload::StagedFile& avatar,
                                   bool self_service) {
  const std::string url = "/" + avatar.StoredPath();
  db_->Tx([&](pqxx::work& tx) {
    // The old avatar URL is read before the update in the same transaction, so the previous file
    // is known.
    const auto current = repo::FindByID(tx, id);
    UpdateUser(tx, caller, id, json{{"avatar_url", url}}, {}, false, self_service, "");
    // The previous file is marked for replacement only when the URL really changes, so setting the
    // same picture again does not remove it.
    if (current && current->avatar_url != url) avatar.Replaces(current->avatar_url);
  });
  // Commit runs only after the transaction has returned; a throw inside the transaction skips it.
  avatar.Commit();
  return url;
}

void UserService::DeleteUser(const Caller& caller, std::uint64_t id) {
  const AccountChangeNote note;  // cached account states are dropped once this change is written
  if (id == caller.id) throw service::BadRequest(kSelfDeleteText);
  db_->Tx([&](pqxx::work& tx) {
    auto target = repo::FindByID(tx, id);
    if (target && target->role == model::role::kAdmin && !caller.IsAdmin()) throw service::Forbidden();
    if (target && target->role == model::role::kAdmin && target->is_active) KeepOneActiveAdmin(tx, id);
    // Only owned banks block a single deletion; created schedules do not.
    if (repo::CountOwnedBanks(tx, id) > 0) {
      throw service::Refused("tidak dapat menghapus user (guru): memiliki bank soal yang terkait");
    }
    DeleteAccounts(tx, {id});
  });
}

BulkDeleteUserResponse UserService::BulkDeleteUsers(const Caller& caller, const std::vector<std::uint64_t>& ids,
                                                    bool force, std::optional<std::uint64_t> transfer_to) {
  const AccountChangeNote note;  // cached account states are dropped once this change is written
  if (ids.empty()) throw service::BadRequest("tidak ada pengguna yang dipilih");
  BulkDeleteUserResponse res;
  db_->Tx([&](pqxx::work& tx) {
    std::vector<std::uint64_t> safe, forced;
    // Ids that match no account are passed over and not counted anywhere.
    for (const model::User& u : repo::FindByIDs(tx, ids)) {
      if (u.id == caller.id) {
        res.skipped_self = true;
        continue;
      }
      if (u.role == model::role::kAdmin && !caller.IsAdmin()) {
        res.skipped_admin_ids.push_back(u.id);
        continue;
      }
      const std::int64_t banks = repo::CountOwnedBanks(tx, u.id);
      const std::int64_t schedules = repo::CountCreatedSchedules(tx, u.id);
      // An account with neither banks nor schedules can go at once; any other account is a
      // conflict, and is also queued for deletion when force is set.
      if (banks == 0 && schedules == 0) {
        safe.push_back(u.id);
        continue;
      }
      res.conflicts.push_back(UserDependencyDetail{u.id, u.name, u.role, u.email, banks, schedules});
      if (force) forced.push_back(u.id);
    }

    if (!safe.empty()) {
      DeleteAccounts(tx, safe);
      res.deleted_count += static_cast<int>(safe.size());
    }
    if (force && !forced.empty()) {
      // A transfer_to of 0 counts as absent, so schedules are detached instead of transferred.
      if (transfer_to && *transfer_to != 0) {
        if (repo::Exists(tx, *transfer_to)) {
          repo::TransferBanks(tx, forced, *transfer_to);
          repo::TransferSchedules(tx, forced, *transfer_to);
        }
      } else {
        repo::DetachSchedules(tx, forced);
      }
      DeleteAccounts(tx, forced);
      res.deleted_count += static_cast<int>(forced.size());
      // Forced accounts are gone, so they are no longer reported as conflicts.
      res.conflicts.clear();
    }
  });

  res.has_conflicts = !res.conflicts.empty();
  // Example: two conflicts, one refused administrator and the caller's own id give a skipped_count
  // of 4.
  res.skipped_count =
      static_cast<int>(res.conflicts.size() + res.skipped_admin_ids.size()) + (res.skipped_self ? 1 : 0);
  // Message precedence: conflicts first, then deletions, then the self-skip, then nothing done.
  if (res.has_conflicts) {
    res.message = std::to_string(res.deleted_count) + " pengguna berhasil dihapus. " +
                  std::to_string(res.conflicts.size()) +
                  " pengguna memiliki data terhubung dan memerlukan konfirmasi lanjutan.";
  } else if (res.deleted_count > 0) {
    res.message = "Berhasil menghapus " + std::to_string(res.deleted_count) + " pengguna secara aman.";
  } else if (res.skipped_self) {
    res.message = "Akun yang sedang Anda gunakan tidak dapat dihapus.";
  } else {
    res.message = "Tidak ada pengguna yang dihapus.";
  }
  return res;
}

}  // namespace users
