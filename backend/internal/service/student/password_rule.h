#pragma once
// The one rule for a student's password, applied by the API (and so the
// form) and by the workbook import: at least 6 characters, as the workbook
// guides ask, and at most 72 bytes, what bcrypt takes whole (said in bytes:
// 37 accented letters are 74).
//
// A password a student already holds is never refused for being the one he
// holds: a re-import of the server's own export, or a form saved without
// touching the password, keeps what the server stored under older rules.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace student {

inline constexpr std::size_t kMinPasswordChars = 6;

// Characters of a UTF-8 text, as a varchar column counts them.
std::size_t Characters(std::string_view s);

// The sentence that refuses `password` as a new password, or nullopt when it
// may be stored ("Password minimal 6 karakter (terisi 4)").
std::optional<std::string> PasswordRefusal(std::string_view password);

// The same, but a password equal to `held` (the one the student holds) passes.
std::optional<std::string> PasswordRefusal(std::string_view password, std::string_view held);

}  // namespace student
