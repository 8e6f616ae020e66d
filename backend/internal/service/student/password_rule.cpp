/*
 * Refuses a password with fewer UTF-8 characters than kMinPasswordChars first, then one longer in
 * bytes than crypto::kMaxPasswordBytes. The two-argument form lets through a password equal to a
 * non-empty held one; an empty held value never matches.
 */
#include "internal/service/student/password_rule.h"

#include "internal/utils/binding/binding.h"
#include "internal/utils/crypto/password.h"

namespace student {

std::size_t Characters(std::string_view s) { return binding::Characters(s); }

std::optional<std::string> PasswordRefusal(std::string_view password) {
  const std::size_t chars = Characters(password);
  if (chars < kMinPasswordChars) {
    return "Password minimal " + std::to_string(kMinPasswordChars) + " karakter (terisi " + std::to_string(chars) + ")";
  }
  if (password.size() > crypto::kMaxPasswordBytes) return crypto::PasswordTooLongText();
  return std::nullopt;
}

std::optional<std::string> PasswordRefusal(std::string_view password, std::string_view held) {
  if (!held.empty() && password == held) return std::nullopt;
  return PasswordRefusal(password);
}

}  // namespace student
