#include "internal/service/auth/auth_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "internal/database/database.h"
#include "internal/service/auth/token.h"
#include <crypt.h>

namespace auth {

namespace {

std::array<unsigned char, 32> Sha256(const std::string& s) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// TODO(pipeline): use crypto::CheckPassword once the shared bcrypt helper lands.
bool CheckBcrypt(const std::string& password, const std::string& hash) {
  if (password.size() > 72) return false;
  crypt_data data{};
  const char* out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
  return out != nullptr && out[0] != '*' && SecretsEqual(out, hash);
}

std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : f.as<std::string>(); }

}  // namespace

nlohmann::ordered_json ParticipantData::ToJSON() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["nis"] = nis;
  j["participant_group"] = participant_group;
  j["participant_id"] = participant_id;
  j["photo_url"] = photo_url;
  j["room"] = room;
  j["session"] = session;
  return j;
}

nlohmann::json LoginClaims(std::uint64_t subject, const std::string& role, model::Time now, int lifetime_hours) {
  auto exp = std::chrono::floor<std::chrono::seconds>(now + std::chrono::hours(lifetime_hours));
  return nlohmann::json{{"sub", subject}, {"role", role}, {"exp", exp.time_since_epoch().count()}};
}

bool SecretsEqual(const std::string& a, const std::string& b) {
  auto da = Sha256(a);
  auto db = Sha256(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

AuthService::AuthService(std::shared_ptr<database::DB> db, config::Config cfg, model::Clock clock)
    : db_(std::move(db)), cfg_(std::move(cfg)), clock_(std::move(clock)) {}

AuthService::AdminLoginResult AuthService::AdminLogin(const std::string& email, const std::string& password) {
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    return n.exec_params(
        "SELECT id, name, email, role::text, COALESCE(is_active, false), COALESCE(password_hash, '') "
        "FROM users WHERE email = $1 LIMIT 1",
        email);
  });
  if (rows.empty()) throw LoginError(kInvalidStaffLogin);
  const auto& row = rows[0];

  StaffAccount user;
  user.id = row[0].as<std::uint64_t>();
  user.name = Text(row[1]);
  user.email = Text(row[2]);
  user.role = Text(row[3]);
  const bool active = row[4].as<bool>();
  const std::string hash = Text(row[5]);

  // The password is checked first, so that a wrong password never learns
  // whether the account is disabled.
  if (hash.empty() || !CheckBcrypt(password, hash)) throw LoginError(kInvalidStaffLogin);
  if (!active) throw LoginError(kAccountDisabled);

  const model::Time now = clock_();
  try {
    db_->Run([&](pqxx::nontransaction& n) {
      const std::string at = model::FormatRFC3339UTC(now);
      n.exec_params("UPDATE users SET last_login_at = $1::timestamptz, updated_at = $1::timestamptz WHERE id = $2",
                    at, user.id);
    });
  } catch (const std::exception&) {
    // The login stands even when its time could not be recorded.
  }

  std::string token = SignHS256(LoginClaims(user.id, user.role, now, cfg_.JWT.ExpiryHours), cfg_.JWT.Secret);
  return {std::move(token), std::move(user)};
}

AuthService::StudentLoginResult AuthService::StudentLogin(const std::string& student_code,
                                                          const std::string& password) {
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    return n.exec_params(
        "SELECT s.id, s.name, s.student_id, COALESCE(s.status::text, ''), COALESCE(s.blocked_reason, ''), "
        "COALESCE(s.password_plain, ''), COALESCE(s.password_hash, ''), COALESCE(s.photo_path, ''), "
        "COALESCE(s.room_name, ''), COALESCE(s.session_name, ''), g.name "
        "FROM students s LEFT JOIN groups g ON g.id = s.group_id "
        "WHERE s.student_id = $1 LIMIT 1",
        student_code);
  });
  if (rows.empty()) throw LoginError(kInvalidStudentLogin);
  const auto& row = rows[0];

  const std::string plain = Text(row[5]);
  const std::string hash = Text(row[6]);
  // A clear password, when the student has one, is the only one that counts.
  const bool password_ok = !plain.empty() ? SecretsEqual(password, plain)
                                          : (!hash.empty() && CheckBcrypt(password, hash));
  if (!password_ok) throw LoginError(kInvalidStudentLogin);

  const std::string status = Text(row[3]);
  if (status != "active") throw LoginError(std::string(kAccountBlocked) + Text(row[4]));

  ParticipantData p;
  p.id = row[0].as<std::uint64_t>();
  p.name = Text(row[1]);
  p.nis = Text(row[2]);
  p.participant_group = row[10].is_null() ? "Tanpa Rombel" : Text(row[10]);
  p.participant_id = p.nis;
  p.photo_url = Text(row[7]);
  p.room = Text(row[8]).empty() ? "-" : Text(row[8]);
  p.session = Text(row[9]).empty() ? "-" : Text(row[9]);

  const model::Time now = clock_();
  try {
    db_->Run([&](pqxx::nontransaction& n) {
      const std::string at = model::FormatRFC3339UTC(now);
      n.exec_params(
          "UPDATE students SET last_activity = $1::timestamptz, current_activity = 'online', "
          "updated_at = $1::timestamptz WHERE id = $2",
          at, p.id);
    });
  } catch (const std::exception&) {
    // The login stands even when its time could not be recorded.
  }

  std::string token =
      SignHS256(LoginClaims(p.id, "student", now, cfg_.JWT.StudentExpiryHours), cfg_.JWT.StudentSecret);
  return {std::move(token), std::move(p)};
}

}  // namespace auth
