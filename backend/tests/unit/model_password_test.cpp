// bcrypt password hashes.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "internal/utils/crypto/password.h"

namespace {

TEST(PasswordHash, HashesAtCostTenAndChecks) {
  std::string hash = crypto::HashPassword("rahasia123");
  // The prefix check shows hashes are made with the 2a variant at cost 10.
  EXPECT_EQ(hash.rfind("$2a$10$", 0), 0u) << hash;
  EXPECT_TRUE(crypto::CheckPassword("rahasia123", hash));
  EXPECT_FALSE(crypto::CheckPassword("rahasia124", hash));
  // An empty password must fail against a real hash.
  EXPECT_FALSE(crypto::CheckPassword("", hash));
  EXPECT_NE(crypto::HashPassword("rahasia123"), hash);  // a fresh salt each time
}

// The two stored hashes differ only in their 2b and 2y prefixes; both must verify, and a wrong
// password must not.
TEST(PasswordHash, AcceptsOtherBcryptPrefixes) {
  // Made with Python's bcrypt module.
  EXPECT_TRUE(crypto::CheckPassword("rahasia123", "$2b$04$QvUBi33iiOXKhVzF5ApHv.YJMaH38e5izUC5vvMmqh6a2mtakVB5y"));
  EXPECT_TRUE(crypto::CheckPassword("rahasia123", "$2y$04$QvUBi33iiOXKhVzF5ApHv.YJMaH38e5izUC5vvMmqh6a2mtakVB5y"));
  EXPECT_FALSE(crypto::CheckPassword("salah", "$2b$04$QvUBi33iiOXKhVzF5ApHv.YJMaH38e5izUC5vvMmqh6a2mtakVB5y"));
}

TEST(PasswordHash, RefusesLongPasswordsAndBadHashes) {
  // 73 bytes is one past bcrypt's 72-byte limit, so hashing it throws invalid_argument, while
  // exactly 72 bytes is accepted.
  std::string long_pw(73, 'a');
  EXPECT_THROW(crypto::HashPassword(long_pw), std::invalid_argument);
  EXPECT_NO_THROW(crypto::HashPassword(std::string(72, 'a')));
  std::string h72 = crypto::HashPassword(std::string(72, 'a'));
  // bcrypt reads 72 bytes; a longer password never passes as the same one.
  EXPECT_FALSE(crypto::CheckPassword(std::string(72, 'a') + "b", h72));

  // Malformed hashes give false rather than throwing, both for a non-empty and for an empty
  // password. The cases cover empty text, plain text, a bare prefix, another crypt scheme and a
  // short placeholder.
  for (const char* bad : {"", "plain-text", "$2a$10$", "$1$abc$def", "*0"}) {
    EXPECT_FALSE(crypto::CheckPassword("x", bad)) << bad;
    EXPECT_FALSE(crypto::CheckPassword("", bad)) << bad;
  }
}

}  // namespace
