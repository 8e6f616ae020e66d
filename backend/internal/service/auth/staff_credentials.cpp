/*
 * Checks a staff e-mail and password against the same limits the login applies: the e-mail by
 * character count and then by address form, the password by byte length, and
 * StaffCredentialsRefusal returns the first refusal text, or nullopt when both pass.
 */
#include "internal/service/auth/staff_credentials.h"

#include "internal/utils/binding/binding.h"
#include "internal/utils/crypto/password.h"

namespace auth {

std::optional<std::string> StaffEmailRefusal(std::string_view email) {
  if (email.empty()) return std::nullopt;
  // Characters first: the address check then never reads a long text.
  const std::size_t chars = binding::Characters(email);
  // The limit counts characters as binding::Characters counts them, not bytes, so an address with
  // multibyte letters is not cut short.
  if (chars > kMaxStaffEmailChars) {
    return "Email maksimal " + std::to_string(kMaxStaffEmailChars) + " karakter (terisi " + std::to_string(chars) + ")";
  }
  if (!binding::IsEmailAddress(std::string(email))) return std::string("Format email pada Email tidak valid");
  return std::nullopt;
}

std::optional<std::string> StaffPasswordRefusal(std::string_view password) {
  // This limit is in bytes, so a password of multibyte characters reaches it with fewer than 72
  // characters.
  if (password.size() > crypto::kMaxPasswordBytes) return crypto::PasswordTooLongText();
  return std::nullopt;
}

std::optional<std::string> StaffCredentialsRefusal(std::string_view email, std::string_view password) {
  if (auto refusal = StaffEmailRefusal(email)) return refusal;
  return StaffPasswordRefusal(password);
}

}  // namespace auth
