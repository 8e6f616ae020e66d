#pragma once
// The device mark: given to a browser at a successful login (a cookie), it
// lets that device past the hold of its account when others guess at the
// account's password. It names no account: it is the issue time and an HMAC
// of the account's throttle key and that time under a key derived from the
// server's secret, so it is only ever valid for the account it was given for
// and cannot be made up without the secret.

#include <chrono>
#include <string>

#include "internal/model/timeutil.h"

namespace auth {

class DeviceMarks {
 public:
  // secret: the server's secret the marks' key is derived from.
  explicit DeviceMarks(const std::string& secret, model::Clock clock = model::SystemClock(),
                       std::chrono::seconds lifetime = std::chrono::hours(24 * 180));

  // A mark for the account (its throttle key), valid for the lifetime.
  std::string Issue(const std::string& account) const;
  // Whether mark was issued by this server for the account and is not older
  // than the lifetime.
  bool Valid(const std::string& mark, const std::string& account) const { return !Verify(mark, account).empty(); }
  // The mark's issue (its first part) when it is valid for the account, else
  // "": what tells one mark of an account from another. A text longer than a
  // mark is never one.
  std::string Verify(const std::string& mark, const std::string& account) const;

  std::chrono::seconds Lifetime() const { return lifetime_; }

 private:
  std::string Sign(const std::string& account, long long issued) const;
  std::string key_;
  model::Clock clock_;
  std::chrono::seconds lifetime_;
};

}  // namespace auth
