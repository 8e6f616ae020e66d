/*
 * Connects the throttle's holds to the staff screen. List turns throttle keys back into kind and
 * login, keeping staff accounts for administrators only. Lift rebuilds the key from kind and
 * login, checks the caller's right, then asks the throttle to clear it.
 */
#include "internal/service/auth/login_holds.h"

#include "internal/service/auth/login_throttle.h"
#include "internal/service/errors.h"

namespace auth {

LoginHolds::LoginHolds(std::shared_ptr<LoginThrottle> throttle) : throttle_(std::move(throttle)) {}

std::vector<LoginHolds::Entry> LoginHolds::List(bool admin) const {
  std::vector<Entry> out;
  for (const auto& held : throttle_->Holds()) {
    auto name = NameOfThrottleKey(held.account);
    // A key with no known prefix has kind "" and is never listed.
    if (name.kind == "student" || (admin && name.kind == "staff"))
      out.push_back({std::move(name.kind), std::move(name.login), held.wait});
  }
  return out;
}

void LoginHolds::Lift(const std::string& kind, const std::string& login, bool admin) const {
  std::string account;
  if (kind == "student") {
    // The student code is used exactly as given, while StaffThrottleKey lower-cases the e-mail, so
    // any case of it finds the same hold.
    account = StudentThrottleKey(login);
  } else if (kind == "staff") {
    if (!admin) throw service::Forbidden("Hanya administrator yang dapat membuka penahanan login akun staf");
    account = StaffThrottleKey(login);
  } else {
    throw service::BadRequest("Jenis akun tidak dikenal");
  }
  // The throttle answers false when it has no record of the account or finds no failures there
  // that amount to a hold.
  if (!throttle_->Lift(account)) throw service::NotFound("Akun ini tidak sedang ditahan");
}

}  // namespace auth
