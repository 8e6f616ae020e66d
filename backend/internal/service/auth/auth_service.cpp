#include "internal/service/auth/auth_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <optional>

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
    : throttle_(std::make_shared<LoginThrottle>()),
      db_(std::move(db)),
      cfg_(std::move(cfg)),
      clock_(std::move(clock)),
      marks_(cfg_.JWT.Secret, clock_) {}

void AuthService::SetGuards(std::shared_ptr<LoginThrottle> throttle, std::shared_ptr<crypto::PasswordPool> pool) {
  if (throttle) throttle_ = std::move(throttle);
  pool_ = std::move(pool);
}

namespace {

// Runs step; what it throws goes to fail.
template <class F>
void Guard(const std::function<void(std::exception_ptr)>& fail, F&& step) {
  try {
    step();
  } catch (...) {
    fail(std::current_exception());
  }
}

// The hash an unknown e-mail's password is checked against, so that the
// answer's timing does not tell which e-mail addresses have accounts.
const std::string& DecoyHash() {
  static const std::string decoy = crypto::HashPassword("decoy-password-for-unknown-accounts");
  return decoy;
}

}  // namespace

void AuthService::Admit(const std::string& account, bool exists, const LoginClient& client,
                        const std::shared_ptr<LoginWait>& wait, std::function<void(Attempt)> then, const Fail& fail) {
  auto go = [then = std::move(then), fail](LoginThrottle::Admission a) {
    Guard(fail, [&] {
      if (a.wait) throw LoginThrottled(*a.wait);
      if (a.busy) throw LoginBusy();
      then(std::move(a.attempt));
    });
  };
  auto now = throttle_->Begin(account, exists, client, [wait, go](LoginThrottle::Admission a) {
    wait->Resume([go, a = std::move(a)] { go(a); });
  });
  if (now) {
    go(std::move(*now));
    return;
  }
  wait->Suspend();
}

void AuthService::Check(const std::string& password, const std::string& hash, const LoginAttempt& attempt,
                        const std::shared_ptr<LoginWait>& wait, std::function<void(bool)> then, const Fail& fail) {
  if (!pool_) {
    then(crypto::CheckPassword(password, hash));
    return;
  }
  crypto::PasswordPool::Check job;
  job.password = password;
  job.hash = hash;
  job.address = attempt.Address();
  job.known = attempt.Marked();
  job.school = attempt.School();
  job.made_up = attempt.MadeUp();
  job.done = [wait, then = std::move(then), fail](std::optional<bool> verdict) {
    wait->Resume([then, fail, verdict] {
      Guard(fail, [&] {
        if (!verdict) throw LoginBusy();
        then(*verdict);
      });
    });
  };
  if (!pool_->Submit(std::move(job))) throw LoginBusy();
  wait->Suspend();
}

LoginClient AuthService::ClientOf(const From& from, const std::string& account) const {
  return LoginClient{from.address, from.mark.empty() ? std::string() : marks_.Verify(from.mark, account)};
}

void AuthService::AdminLogin(const std::string& email, const std::string& password, const From& from,
                             std::shared_ptr<LoginWait> wait, LoginDone<AdminLoginResult> done) {
  const Fail fail = [done](std::exception_ptr e) { done(std::move(e), {}); };
  Guard(fail, [&] {
    const std::string account = StaffThrottleKey(email);
    const LoginClient client = ClientOf(from, account);
    // The token's issue time is read before the account is: a token of an
    // account that a factory reset replaces meanwhile is then dated before the
    // reset, and refused after it.
    const model::Time issued = clock_();
    auto found = std::make_shared<const std::optional<model::User>>(
        db_->Run([&](pqxx::nontransaction& n) { return repository::users::FindByEmail(n, email); }));
    // Made-up e-mails are weighed like accounts (the answers do not tell them
    // apart), in the throttle's bounded table of accounts that do not exist.
    Admit(
        account, found->has_value(), client, wait,
        [this, password, account, found, issued, wait, done, fail](Attempt attempt) {
          // An unknown e-mail spends the time of a password check too.
          const std::string& hash = *found ? (*found)->password_hash : DecoyHash();
          Check(
              password, hash, *attempt, wait,
              [this, account, found, issued, attempt, done](bool right) {
                // The password is checked first, so that a wrong password
                // never learns whether the account is disabled.
                if (!*found || !right) {
                  attempt->Failed();
                  throw service::Refused(kInvalidStaffLogin);
                }
                attempt->Succeeded();
                model::User user = **found;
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
                std::string token =
                    SignHS256(LoginClaims(user.id, user.role, issued, cfg_.JWT.ExpiryHours), cfg_.JWT.Secret);
                done(nullptr, {std::move(token), std::move(user), marks_.Issue(account)});
              },
              fail);
        },
        fail);
  });
}

void AuthService::StudentLogin(const std::string& student_code, const std::string& password, const From& from,
                               std::shared_ptr<LoginWait> wait, LoginDone<StudentLoginResult> done) {
  const Fail fail = [done](std::exception_ptr e) { done(std::move(e), {}); };
  Guard(fail, [&] {
    const std::string account = StudentThrottleKey(student_code);
    const LoginClient client = ClientOf(from, account);
    Admit(
        account, true, client, wait,
        [this, student_code, password, account, wait, done, fail](Attempt attempt) {
          // The look-up and the activity mark in one round trip: the mark is
          // written in the same statement when the student is active and the
          // clear password matches (compared by digest, so the password
          // itself never reaches the database). The password check below
          // stays the one that decides; a login the statement did not mark
          // (a hashed password) is marked afterwards.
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
          // A code that belongs to no student counts nowhere (the attempt is
          // taken back): codes are printed on exam cards, so nothing is
          // hidden by it.
          if (!found) throw service::Refused(kInvalidStudentLogin);
          auto row = std::make_shared<const repository::student::LoginRow>(std::move(*found));
          auto decided = [this, row, at, now, account, attempt, done](bool right) {
            const model::Student& s = row->student;
            if (!right) {
              attempt->Failed();
              throw service::Refused(kInvalidStudentLogin);
            }
            attempt->Succeeded();
            if (s.status != model::student_status::kActive)
              throw service::Refused(std::string(kAccountBlocked) + s.blocked_reason);

            ParticipantData p;
            p.id = s.id;
            p.name = s.name;
            p.nis = s.student_code;
            p.participant_group = row->group_name.value_or("Tanpa Rombel");
            p.participant_id = s.student_code;
            p.photo_url = s.photo_path;
            p.room = s.room_name.empty() ? "-" : s.room_name;
            p.session = s.session_name.empty() ? "-" : s.session_name;

            if (!row->marked) {
              try {
                db_->Run([&](pqxx::nontransaction& n) { repository::student::MarkOnline(n, s.id, at); });
              } catch (const std::exception&) {
                // The login stands even when its time could not be recorded.
              }
            }
            std::string token =
                SignHS256(LoginClaims(p.id, "student", now, cfg_.JWT.StudentExpiryHours), cfg_.JWT.StudentSecret);
            done(nullptr, {std::move(token), std::move(p), marks_.Issue(account)});
          };
          // A clear password, when the student has one, is the only one that
          // counts.
          const model::Student& s = row->student;
          if (!s.password_plain.empty()) {
            decided(SecretsEqual(password, s.password_plain));
          } else {
            Check(password, s.password_hash, *attempt, wait, std::move(decided), fail);
          }
        },
        fail);
  });
}

}  // namespace auth
