#include "internal/service/auth/auth_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "internal/database/database.h"
#include "internal/model/write.h"
#include "internal/repository/student/student_repository.h"
#include "internal/repository/users/user_repository.h"
#include "internal/service/auth/token.h"
#include "internal/service/auth/token_epoch.h"
#include "internal/service/errors.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/crypto/password_pool.h"

namespace auth {

namespace {

std::array<unsigned char, 32> Sha256(const std::string& s) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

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
  // Seconds with the milliseconds as a fraction: a token issued earlier in
  // the second of a factory reset is told from one issued after it.
  const double iat = static_cast<double>(UnixMillis(now)) / 1000.0;
  return nlohmann::json{{"sub", subject}, {"role", role}, {"exp", exp.time_since_epoch().count()}, {"iat", iat}};
}

bool SecretsEqual(const std::string& a, const std::string& b) {
  auto da = Sha256(a);
  auto db = Sha256(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

AuthService::AuthService(std::shared_ptr<database::DB> db, config::Config cfg, model::Clock clock)
    : db_(std::move(db)), cfg_(std::move(cfg)), clock_(std::move(clock)), marks_(cfg_.JWT.Secret, clock_) {}

void AuthService::SetGuards(std::shared_ptr<LoginThrottle> throttle, std::shared_ptr<crypto::PasswordPool> pool) {
  throttle_ = std::move(throttle);
  pool_ = std::move(pool);
}

bool AuthService::CheckPassword(const std::string& password, const std::string& hash, const LoginClient& client) {
  if (!pool_) return crypto::CheckPassword(password, hash);
  auto ok = pool_->Check(password, hash, client.address, client.marked);
  if (!ok) throw LoginBusy();
  return *ok;
}

LoginClient AuthService::ClientOf(const From& from, const std::string& account) const {
  return LoginClient{from.address, !from.mark.empty() && marks_.Valid(from.mark, account)};
}

AuthService::AdminLoginResult AuthService::AdminLogin(const std::string& email, const std::string& password,
                                                      const From& from) {
  // Counted before the password is checked: concurrent guesses get no more
  // checks than the throttle's limits.
  const std::string account = StaffThrottleKey(email);
  const LoginClient client = ClientOf(from, account);
  LoginAttempt attempt(throttle_.get(), account, client);
  auto failed = [&] {
    attempt.Failed();
    return service::Refused(kInvalidStaffLogin);
  };
  // The token's issue time is read before the account is: a token of an
  // account that a factory reset replaces meanwhile is then dated before the
  // reset, and refused after it.
  const model::Time issued = clock_();
  // One connection for the look-up and the login time.
  database::DB::Hold hold(*db_);
  auto found = db_->Run([&](pqxx::nontransaction& n) { return repository::users::FindByEmail(n, email); });
  if (!found) {
    // Spend the time of a password check, so that the answer's timing does not
    // tell which e-mail addresses have accounts.
    static const std::string kDecoy = crypto::HashPassword("decoy-password-for-unknown-accounts");
    CheckPassword(password, kDecoy, client);
    throw failed();
  }
  model::User user = std::move(*found);

  // The password is checked first, so that a wrong password never learns
  // whether the account is disabled.
  if (!CheckPassword(password, user.password_hash, client)) throw failed();
  attempt.Succeeded();
  if (!user.is_active) throw service::Refused(kAccountDisabled);

  const model::Time now = clock_();
  try {
    db_->Run([&](pqxx::nontransaction& n) {
      model::Update(n, model::User::Table(), user.id, {{"last_login_at", now}}, [now] { return now; });
    });
    user.last_login_at = now;
    user.updated_at = now;
  } catch (const std::exception&) {
    // The login stands even when its time could not be recorded.
  }

  std::string token = SignHS256(LoginClaims(user.id, user.role, issued, cfg_.JWT.ExpiryHours), cfg_.JWT.Secret);
  return {std::move(token), std::move(user), marks_.Issue(account)};
}

AuthService::StudentLoginResult AuthService::StudentLogin(const std::string& student_code, const std::string& password,
                                                          const From& from) {
  const std::string account = StudentThrottleKey(student_code);
  const LoginClient client = ClientOf(from, account);
  LoginAttempt attempt(throttle_.get(), account, client);
  auto failed = [&] {
    attempt.Failed();
    return service::Refused(kInvalidStudentLogin);
  };
  // The look-up and the activity mark in one round trip: the mark is written
  // in the same statement when the student is active and the clear password
  // matches (compared by digest, so the password itself never reaches the
  // database). The password check below stays the one that decides; a login
  // the statement did not mark (a hashed password) is marked afterwards.
  const model::Time now = clock_();
  const std::string at = model::FormatRFC3339(now);
  std::string digest_hex;
  for (unsigned char b : Sha256(password)) {
    static constexpr char kHex[] = "0123456789abcdef";
    digest_hex.push_back(kHex[b >> 4]);
    digest_hex.push_back(kHex[b & 15]);
  }
  database::DB::Hold hold(*db_);
  auto found = db_->Run([&](pqxx::nontransaction& n) {
    return repository::student::FindForLoginAndMark(n, student_code, digest_hex, at);
  });
  // A code that belongs to no student counts nowhere (the attempt is taken
  // back): codes are printed on exam cards, so nothing is hidden by it.
  if (!found) throw service::Refused(kInvalidStudentLogin);
  const model::Student& s = found->student;
  const bool marked = found->marked;

  // A clear password, when the student has one, is the only one that counts.
  const bool password_ok = !s.password_plain.empty() ? SecretsEqual(password, s.password_plain)
                                                     : CheckPassword(password, s.password_hash, client);
  if (!password_ok) throw failed();
  attempt.Succeeded();
  if (s.status != model::student_status::kActive)
    throw service::Refused(std::string(kAccountBlocked) + s.blocked_reason);

  ParticipantData p;
  p.id = s.id;
  p.name = s.name;
  p.nis = s.student_code;
  p.participant_group = found->group_name.value_or("Tanpa Rombel");
  p.participant_id = s.student_code;
  p.photo_url = s.photo_path;
  p.room = s.room_name.empty() ? "-" : s.room_name;
  p.session = s.session_name.empty() ? "-" : s.session_name;

  if (!marked) {
    try {
      db_->Run([&](pqxx::nontransaction& n) { repository::student::MarkOnline(n, s.id, at); });
    } catch (const std::exception&) {
      // The login stands even when its time could not be recorded.
    }
  }

  std::string token = SignHS256(LoginClaims(p.id, "student", now, cfg_.JWT.StudentExpiryHours), cfg_.JWT.StudentSecret);
  return {std::move(token), std::move(p), marks_.Issue(account)};
}

}  // namespace auth
