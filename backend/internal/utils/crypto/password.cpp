/*
 * Hashes and checks bcrypt passwords through the reentrant crypt_rn, each call with its own heap
 * crypt_data so concurrent calls share no state. Both functions refuse passwords over
 * kMaxPasswordBytes or holding a NUL, and wipe the password copy and the work area with
 * OPENSSL_cleanse when done.
 */
#include "internal/utils/crypto/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace crypto {

namespace {

// struct crypt_data is large (about 32 KiB): keep it off the stack.
std::unique_ptr<crypt_data> NewCryptData() {
  auto data = std::make_unique<crypt_data>();
  data->initialized = 0;
  return data;
}

// crypt reads a C string, so any bytes after an embedded NUL would not count.
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::string PasswordTooLongText() {
  return "Password terlalu panjang (maksimal " + std::to_string(kMaxPasswordBytes) + " byte)";
}

std::string HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    throw std::invalid_argument("password is longer than 72 bytes");
  }
  if (HasNul(password)) throw std::invalid_argument("password contains a NUL byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random buffer of length zero lets crypt_gensalt_rn fetch the salt's random bytes from
  // the operating system itself.
  if (crypt_gensalt_rn("$2a$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw std::runtime_error("bcrypt: cannot generate a salt");
  }
  auto data = NewCryptData();
  std::string phrase(password);
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), sizeof *data);
  OPENSSL_cleanse(phrase.data(), phrase.size());
  if (out == nullptr || out[0] == '*') throw std::runtime_error("bcrypt: hashing failed");
  std::string hash(out);
  OPENSSL_cleanse(data.get(), sizeof *data);
  return hash;
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  // Only strings that start with "$2" and are long enough for a prefix such as "$2a$10$" reach
  // crypt_rn as a setting.
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2' || HasNul(hash)) return false;
  if (password.size() > kMaxPasswordBytes || HasNul(password)) return false;
  auto data = NewCryptData();
  std::string phrase(password);
  std::string setting(hash);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof *data);
  OPENSSL_cleanse(phrase.data(), phrase.size());
  // Lengths are compared first, so the constant-time CRYPTO_memcmp never reads past the end of
  // out.
  bool ok = out != nullptr && out[0] != '*' && std::string_view(out).size() == hash.size() &&
            CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof *data);
  return ok;
}

}  // namespace crypto
