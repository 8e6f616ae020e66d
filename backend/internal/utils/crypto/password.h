#pragma once
// bcrypt password hashes (cost 10, "$2a$"), as every account of the system stores them.

#include <string>
#include <string_view>

namespace crypto {

inline constexpr int kBcryptCost = 10;
inline constexpr std::size_t kMaxPasswordBytes = 72;

// The refusal of a password longer than bcrypt takes, in the unit it counts:
// "Password terlalu panjang (maksimal 72 byte)".
std::string PasswordTooLongText();

// The bcrypt hash of password. Throws std::invalid_argument for a password
// longer than 72 bytes (bcrypt would silently ignore the rest) and
// std::runtime_error when hashing fails.
std::string HashPassword(std::string_view password);

// Whether password matches hash ($2a$, $2b$ or $2y$). False for an empty or
// malformed hash and for a password longer than 72 bytes.
bool CheckPassword(std::string_view password, std::string_view hash);

}  // namespace crypto
