#pragma once
// The one rule for a staff account's e-mail and password, wherever they are
// set or tried: the staff form, the workbook import, the profile (and an
// administrator's edit) and the login. An account is never stored with an
// e-mail or a password its login would refuse.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

// An e-mail address has at most 254 characters (the longest a mail address
// can be); the column holds 255.
inline constexpr std::size_t kMaxStaffEmailChars = 254;

// The sentence that refuses `email` as a staff account's e-mail, or nullopt:
// over 254 characters ("Email maksimal 254 karakter (terisi 255)"), or not
// an e-mail address. An empty e-mail is left to the caller's "required".
std::optional<std::string> StaffEmailRefusal(std::string_view email);

// The sentence that refuses `password` as a staff password, or nullopt: bcrypt
// takes 72 bytes ("Password terlalu panjang (maksimal 72 byte)").
std::optional<std::string> StaffPasswordRefusal(std::string_view password);

// The first of the two refusals, e-mail first.
std::optional<std::string> StaffCredentialsRefusal(std::string_view email, std::string_view password);

}  // namespace auth
