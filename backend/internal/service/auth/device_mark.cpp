/*
 * Issues and checks device marks of the form "<issue time in Unix seconds>.<base64url HMAC>". The
 * HMAC covers the issue time and the account joined by a line break, under a key the constructor
 * derives once from the server's secret. Verify parses the time, rejects a mark too far ahead or
 * too old, then recomputes the signature and compares the two with SecretsEqual.
 */
#include "internal/service/auth/device_mark.h"

#include <charconv>

#include "internal/service/auth/auth_service.h"
#include "internal/service/auth/token.h"

namespace auth {

namespace {

long long UnixSeconds(model::Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// The marks' key is itself an HMAC of a fixed text under the secret, so a mark is never signed
// with the secret directly.
DeviceMarks::DeviceMarks(const std::string& secret, model::Clock clock, std::chrono::seconds lifetime)
    : key_(HMACSign("HS256", secret, "device mark").value_or("")), clock_(std::move(clock)), lifetime_(lifetime) {}

std::string DeviceMarks::Sign(const std::string& account, long long issued) const {
  // The time is all digits, so the line break keeps pairs apart: time 12 with account "ab" and
  // time 1 with account "2ab" sign different texts.
  const std::string signed_text = std::to_string(issued) + '\n' + account;
  return Base64URLEncode(HMACSign("HS256", key_, signed_text).value_or(""));
}

std::string DeviceMarks::Issue(const std::string& account) const {
  const long long issued = UnixSeconds(clock_());
  // An issue time of 1000 gives "1000." followed by that time's signature for the account.
  return std::to_string(issued) + '.' + Sign(account, issued);
}

std::string DeviceMarks::Verify(const std::string& mark, const std::string& account) const {
  // Twenty digits, a dot and the 43 characters of the signature at most.
  if (mark.size() > 64) return "";
  const auto dot = mark.find('.');
  // A dot at 0 leaves no time part, and more than 20 characters cannot be a long long.
  if (dot == std::string::npos || dot == 0 || dot > 20) return "";
  long long issued = 0;
  const auto [end, ec] = std::from_chars(mark.data(), mark.data() + dot, issued);
  // The end check requires the whole part before the dot to parse as the number, so "12x.sig" is
  // refused.
  if (ec != std::errc() || end != mark.data() + dot) return "";
  const long long now = UnixSeconds(clock_());
  // Up to 60 seconds of clock skew ahead is allowed; a mark exactly one lifetime old still passes,
  // one second older fails.
  if (issued > now + 60 || now - issued > lifetime_.count()) return "";
  if (!SecretsEqual(mark.substr(dot + 1), Sign(account, issued))) return "";
  return mark.substr(0, dot);
}

}  // namespace auth
