#include "internal/service/users/user_service.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/model/write.h"
#include "internal/utils/crypto/password.h"

namespace users {

namespace {

using nlohmann::json;

std::string IdArray(const std::vector<std::uint64_t>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  return out + "}";
}

bool ValidRole(const std::string& role) {
  return role == model::role::kAdmin || role == model::role::kGuru || role == model::role::kOperator;
}

// Accounts of the rows, with their classes from user_groups and group_ids.
std::vector<model::User> WithGroups(pqxx::transaction_base& tx, const pqxx::result& rows) {
  std::vector<model::User> out;
  std::vector<std::uint64_t> ids;
  for (const auto& row : rows) {
    out.push_back(model::User::FromRow(row));
    ids.push_back(out.back().id);
  }
  if (ids.empty()) return out;
  std::map<std::uint64_t, std::vector<model::Group>> groups;
  for (const auto& row :
       database::ExecPrepared(tx,
                              "SELECT ug.user_id AS link_user_id, g.* FROM user_groups ug JOIN groups g ON "
                              "g.id = ug.group_id WHERE ug.user_id = ANY($1::bigint[]) ORDER BY ug.user_id, g.id",
                              IdArray(ids))) {
    groups[row["link_user_id"].as<std::uint64_t>()].push_back(model::Group::FromRow(row));
  }
  for (auto& u : out) {
    auto it = groups.find(u.id);
    if (it == groups.end()) continue;
    u.assigned_groups = it->second;
    for (const auto& g : u.assigned_groups) u.group_ids.push_back(g.id);
  }
  return out;
}

std::vector<model::Group> ExistingGroups(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  std::vector<model::Group> out;
  if (ids.empty()) return out;
  for (const auto& row : tx.exec_params("SELECT * FROM groups WHERE id = ANY($1::bigint[]) ORDER BY id", IdArray(ids)))
    out.push_back(model::Group::FromRow(row));
  return out;
}

void ReplaceGroups(pqxx::transaction_base& tx, std::uint64_t user_id, const std::vector<model::Group>& groups) {
  tx.exec_params("DELETE FROM user_groups WHERE user_id = $1", user_id);
  for (const auto& g : groups) {
    tx.exec_params("INSERT INTO user_groups (user_id, group_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", user_id, g.id);
  }
}

// Removes the accounts and what hangs on them, in one transaction's steps.
void DeleteAccounts(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  const std::string list = IdArray(ids);
  tx.exec_params("DELETE FROM user_groups WHERE user_id = ANY($1::bigint[])", list);
  tx.exec_params("DELETE FROM cbt_bank_accesses WHERE user_id = ANY($1::bigint[])", list);
  tx.exec_params("DELETE FROM user_ai_settings WHERE user_id = ANY($1::bigint[])", list);
  tx.exec_params("DELETE FROM user_api_keys WHERE user_id = ANY($1::bigint[])", list);
  tx.exec_params("DELETE FROM users WHERE id = ANY($1::bigint[])", list);
}

std::int64_t CountOne(pqxx::transaction_base& tx, const char* sql, std::uint64_t id) {
  return tx.exec_params(sql, id)[0][0].as<std::int64_t>();
}

constexpr const char* kCountBanks = "SELECT count(*) FROM question_banks WHERE owner_id = $1";
constexpr const char* kCountSchedules = "SELECT count(*) FROM schedules WHERE created_by_id = $1";

// The column value of an update key, checked for its JSON kind.
model::Value TextValue(const json& v, const char* key) {
  if (v.is_null()) return model::Value();
  if (!v.is_string()) {
    throw UserError(std::string("Format data untuk '") + key + "' tidak sesuai (diharapkan teks)");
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
  return db_->Tx([&](pqxx::work& tx) {
    return WithGroups(tx, database::ExecPrepared(tx, "SELECT * FROM users ORDER BY name ASC"));
  });
}

std::vector<model::User> UserService::GetUsersByRole(const std::string& role_text) {
  std::string role;
  for (char ch : role_text) role.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  role.erase(0, role.find_first_not_of(" \t\r\n"));
  role.erase(role.find_last_not_of(" \t\r\n") + 1);
  if (role == "teacher") role = model::role::kGuru;
  if (!ValidRole(role)) return GetUsers();
  return db_->Tx([&](pqxx::work& tx) {
    return WithGroups(tx, tx.exec_params("SELECT * FROM users WHERE role = $1 ORDER BY name ASC", role));
  });
}

std::optional<model::User> UserService::FindByID(std::uint64_t id) {
  return db_->Tx([&](pqxx::work& tx) -> std::optional<model::User> {
    auto users = WithGroups(tx, tx.exec_params("SELECT * FROM users WHERE id = $1", id));
    if (users.empty()) return std::nullopt;
    return users[0];
  });
}

model::User UserService::CreateUser(const Caller& caller, model::User user, const std::string& password,
                                    const std::vector<std::uint64_t>& group_ids) {
  if (!ValidRole(user.role)) throw UserError("role tidak valid (harus admin, guru, atau operator)");
  if (user.role == model::role::kAdmin && !caller.IsAdmin()) throw ForbiddenError();
  if (password.empty()) throw UserError("password wajib diisi untuk user baru");
  std::string hash;
  try {
    hash = crypto::HashPassword(password);
  } catch (const std::exception&) {
    throw UserError("gagal meng-enkripsi password");
  }
  model::Values v = {{"name", user.name},           {"nip", user.nip},      {"email", user.email}, {"role", user.role},
                     {"is_active", user.is_active}, {"password_hash", hash}};
  model::InsertOptions opts;
  opts.clock = clock_;
  model::User created;
  db_->Tx([&](pqxx::work& tx) {
    model::InsertReturning(tx, model::User::Table(), v, opts,
                           [&](const pqxx::row& row) { created = model::User::FromRow(row); });
  });
  if (created.role == model::role::kOperator && !group_ids.empty()) {
    try {
      db_->Tx([&](pqxx::work& tx) {
        auto groups = ExistingGroups(tx, group_ids);
        if (!groups.empty()) {
          ReplaceGroups(tx, created.id, groups);
          created.assigned_groups = groups;
        }
      });
    } catch (const std::exception&) {
      // The account stands; its classes can be set again from the staff page.
    }
    created.group_ids = group_ids;
  }
  return created;
}

void UserService::UpdateUser(const Caller& caller, std::uint64_t id, const json& changes,
                             const std::vector<std::uint64_t>& group_ids, bool group_ids_supplied, bool self_service) {
  auto current = FindByID(id);
  if (!current) throw UserError("user tidak ditemukan");
  if (current->role == model::role::kAdmin && !caller.IsAdmin()) throw ForbiddenError();

  auto key = [&](const char* k) -> const json* {
    auto it = changes.find(k);
    return it == changes.end() ? nullptr : &*it;
  };
  auto nonempty_text = [&](const char* k) {
    const json* v = key(k);
    return v != nullptr && v->is_string() && !v->get<std::string>().empty() ? v->get<std::string>() : std::string();
  };

  model::Values v;
  const std::string password = nonempty_text("password");
  const std::string current_password = nonempty_text("current_password");
  if (!password.empty()) {
    if (!current_password.empty() || self_service) {
      if (current_password.empty() || !crypto::CheckPassword(current_password, current->password_hash)) {
        throw UserError("password saat ini tidak sesuai");
      }
    }
    try {
      v["password_hash"] = crypto::HashPassword(password);
    } catch (const std::exception&) {
      throw UserError("gagal meng-enkripsi password baru");
    }
  }

  std::string role_after = current->role;
  if (self_service) {
    if (const json* name = key("name")) v["name"] = TextValue(*name, "name");
    if (const json* avatar = key("avatar_url")) v["avatar_url"] = TextValue(*avatar, "avatar_url");
  } else {
    if (const json* role = key("role"); role != nullptr && role->is_string()) {
      const std::string r = role->get<std::string>();
      if (!ValidRole(r)) throw UserError("role tidak valid");
      if (r == model::role::kAdmin && !caller.IsAdmin()) throw ForbiddenError();
      role_after = r;
    }
    for (const char* k : {"name", "nip", "email", "role", "avatar_url"}) {
      if (const json* val = key(k)) v[k] = TextValue(*val, k);
    }
    if (const json* active = key("is_active")) {
      if (active->is_boolean()) {
        v["is_active"] = active->get<bool>();
      } else if (active->is_null()) {
        v["is_active"] = model::Value();
      } else {
        throw UserError("Format data untuk 'is_active' tidak sesuai (diharapkan true/false)");
      }
    }
  }

  db_->Tx([&](pqxx::work& tx) { model::Update(tx, model::User::Table(), id, v, clock_); });

  if (self_service) return;
  try {
    db_->Tx([&](pqxx::work& tx) {
      if (role_after != model::role::kOperator) {
        tx.exec_params("DELETE FROM user_groups WHERE user_id = $1", id);
      } else if (group_ids_supplied) {
        ReplaceGroups(tx, id, ExistingGroups(tx, group_ids));
      }
    });
  } catch (const std::exception&) {
    // The account is saved; its classes stay as they were.
  }
}

void UserService::DeleteUser(const Caller& caller, std::uint64_t id) {
  auto target = FindByID(id);
  if (target && target->role == model::role::kAdmin && !caller.IsAdmin()) throw ForbiddenError();
  db_->Tx([&](pqxx::work& tx) {
    if (CountOne(tx, kCountBanks, id) > 0) {
      throw UserError("tidak dapat menghapus user (guru): memiliki bank soal yang terkait");
    }
    DeleteAccounts(tx, {id});
  });
}

BulkDeleteUserResponse UserService::BulkDeleteUsers(const Caller& caller, const std::vector<std::uint64_t>& ids,
                                                    bool force, std::optional<std::uint64_t> transfer_to) {
  if (ids.empty()) throw std::runtime_error("tidak ada pengguna yang dipilih");
  BulkDeleteUserResponse res;
  std::vector<std::uint64_t> safe, forced;
  db_->Run([&](pqxx::nontransaction& n) {
    for (const auto& row :
         n.exec_params("SELECT * FROM users WHERE id = ANY($1::bigint[]) ORDER BY id", IdArray(ids))) {
      const model::User u = model::User::FromRow(row);
      if (u.id == caller.id) {
        res.skipped_self = true;
        continue;
      }
      if (u.role == model::role::kAdmin && !caller.IsAdmin()) {
        res.skipped_admin_ids.push_back(u.id);
        continue;
      }
      const std::int64_t banks = CountOne(n, kCountBanks, u.id);
      const std::int64_t schedules = CountOne(n, kCountSchedules, u.id);
      if (banks == 0 && schedules == 0) {
        safe.push_back(u.id);
        continue;
      }
      res.conflicts.push_back(UserDependencyDetail{u.id, u.name, u.role, u.email, banks, schedules});
      if (force) forced.push_back(u.id);
    }
  });

  if (!safe.empty()) {
    db_->Tx([&](pqxx::work& tx) { DeleteAccounts(tx, safe); });
    res.deleted_count += static_cast<int>(safe.size());
  }
  if (force && !forced.empty()) {
    db_->Tx([&](pqxx::work& tx) {
      const std::string list = IdArray(forced);
      if (transfer_to && *transfer_to != 0) {
        const bool exists = !tx.exec_params("SELECT 1 FROM users WHERE id = $1", *transfer_to).empty();
        if (exists) {
          tx.exec_params("UPDATE question_banks SET owner_id = $1 WHERE owner_id = ANY($2::bigint[])", *transfer_to,
                         list);
          tx.exec_params("UPDATE schedules SET created_by_id = $1 WHERE created_by_id = ANY($2::bigint[])",
                         *transfer_to, list);
        }
      } else {
        tx.exec_params("UPDATE schedules SET created_by_id = NULL WHERE created_by_id = ANY($1::bigint[])", list);
      }
      DeleteAccounts(tx, forced);
    });
    res.deleted_count += static_cast<int>(forced.size());
    res.conflicts.clear();
  }

  res.has_conflicts = !res.conflicts.empty();
  res.skipped_count =
      static_cast<int>(res.conflicts.size() + res.skipped_admin_ids.size()) + (res.skipped_self ? 1 : 0);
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
