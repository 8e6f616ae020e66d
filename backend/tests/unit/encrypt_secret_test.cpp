// Encryption of stored secrets: round trips, the stored form, and Decrypt's
// rule of giving back anything it cannot open (trimmed) without an error.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/utils/crypto/encrypt.h"

namespace {

// Sets or clears environment variables for one test and restores them after.
class EnvGuard {
 public:
  // A null value unsets the variable rather than setting it empty.
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Puts each touched variable back to its value before the test, or unsets it if it had none.
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // Only the first Set of a name saves the prior value, so later Sets in the same test cannot
  // overwrite the original.
  void Remember(const char* name) {
    for (auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Name paired with its prior value; nullopt means the variable was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class EncryptTest : public ::testing::Test {
 protected:
  // JWT_SECRET is fixed and APP_KEY cleared so every test starts from one known key source.
  void SetUp() override {
    env_.Set("JWT_SECRET", "server-secret");
    env_.Set("APP_KEY", nullptr);
  }
  EnvGuard env_;
};

}  // namespace

// Inner and outer whitespace and non-ASCII bytes must survive the round trip exactly.
TEST_F(EncryptTest, RoundTripKeepsTheTextExactly) {
  for (const std::string& plain : std::vector<std::string>{"sk-abc123", "  padded key \t", "kunci rahasia \xE2\x9C\x93",
                                                           std::string(1000, 'x'), "a"}) {
    auto enc = crypto::Encrypt(plain);
    ASSERT_TRUE(enc.ok()) << enc.error;
    // nonce (12) + ciphertext (n) + tag (16), in padded standard Base64.
    EXPECT_EQ(enc.text.size(), 4 * ((plain.size() + 28 + 2) / 3)) << plain;
    auto dec = crypto::Decrypt(enc.text);
    ASSERT_TRUE(dec.ok()) << dec.error;
    EXPECT_EQ(dec.text, plain);
  }
}

TEST_F(EncryptTest, BlankPlainTextIsNotEncrypted) {
  // Each of these inputs counts as blank, so Encrypt succeeds and returns an empty string instead
  // of ciphertext.
  for (const char* blank : {"", "   ", "\t\n ", "\xC2\xA0"}) {
    auto r = crypto::Encrypt(blank);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.text, "") << "[" << blank << "]";
  }
  EXPECT_EQ(crypto::Decrypt("  \n").text, "");
  EXPECT_TRUE(crypto::Decrypt("").ok());
}

// A fresh random nonce per call makes equal plain texts encrypt to different strings that both
// decrypt.
TEST_F(EncryptTest, EachEncryptionUsesAFreshNonce) {
  auto a = crypto::Encrypt("same secret");
  auto b = crypto::Encrypt("same secret");
  EXPECT_NE(a.text, b.text);
  EXPECT_EQ(crypto::Decrypt(a.text).text, "same secret");
  EXPECT_EQ(crypto::Decrypt(b.text).text, "same secret");
}

TEST_F(EncryptTest, ReadsTheStoredFormOfOtherWriters) {
  // AES-256-GCM under SHA-256("golden-key"), nonce 00..0b, made by another library.
  const std::string stored = "AAECAwQFBgcICQoLdvoUbepA1Zg4mdmBkQ37tPk3R/HtczRSN20UhyG3";
  auto r = crypto::Decrypt(stored, "golden-key");
  EXPECT_TRUE(r.ok());
  // The decrypted text keeps its surrounding spaces; trimming applies only to input Decrypt cannot
  // open.
  EXPECT_EQ(r.text, " sk-or-v1-abc ");
}

TEST_F(EncryptTest, DecryptGivesBackWhatItCannotOpen) {
  const std::string good = crypto::Encrypt("secret value").text;
  std::string tampered = good;
  // The 20th Base64 character lies past the 16 characters that carry the 12-byte nonce, so this
  // changes ciphertext and fails the tag check.
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  // Dropping four characters cuts into the tag, and the appended A leaves a length that is not a
  // multiple of four.
  std::string cut_tag = good.substr(0, good.size() - 4);

  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"stored in clear", "sk-plain-key", "sk-plain-key"},
      {"stored in clear with blanks", "  sk-plain-key \n", "sk-plain-key"},
      {"not Base64", "not*base64!", "not*base64!"},
      {"missing padding", "QUI", "QUI"},
      {"padding in the middle", "QQ==QUJD", "QQ==QUJD"},
      {"three bytes", "QUJD", "QUJD"},
      {"shorter than a nonce", "AAECAwQFBgcICQ==", "AAECAwQFBgcICQ=="},
      {"nonce without a tag", "AAECAwQFBgcICQoLDA0O", "AAECAwQFBgcICQoLDA0O"},
      {"tampered ciphertext", tampered, tampered},
      {"broken length", cut_tag + "A", cut_tag + "A"},
  };
  // Every case succeeds and returns the trimmed input, whether it is clear text, malformed Base64,
  // too short or fails authentication.
  for (const auto& tc : cases) {
    auto r = crypto::Decrypt(tc.input);
    EXPECT_TRUE(r.ok()) << tc.name << ": " << r.error;
    EXPECT_EQ(r.text, tc.want) << tc.name;
  }
}

// After the secret changes, the tag no longer verifies, so the stored string comes back as is,
// with no error.
TEST_F(EncryptTest, AValueStoredUnderAnotherKeyComesBackUnchanged) {
  const std::string stored = crypto::Encrypt("provider key").text;
  env_.Set("JWT_SECRET", "rotated-secret");
  auto r = crypto::Decrypt(stored);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.text, stored);
}

// Blanks, CR LF pairs and a line break inside the Base64 are ignored before decoding.
TEST_F(EncryptTest, SurroundingWhiteSpaceAndLineBreaksStillDecrypt) {
  const std::string stored = crypto::Encrypt("kunci").text;
  for (const std::string& wrapped :
       {" " + stored, stored + "\n", "\r\n\t" + stored + " \r\n", stored.substr(0, 8) + "\n" + stored.substr(8)}) {
    EXPECT_EQ(crypto::Decrypt(wrapped).text, "kunci") << wrapped;
  }
}

// Key order is an explicit argument, then JWT_SECRET, then APP_KEY.
TEST_F(EncryptTest, KeyMaterialComesFromTheFirstSourceThatIsSet) {
  env_.Set("JWT_SECRET", "from-jwt");
  env_.Set("APP_KEY", "from-app-key");
  const std::string stored = crypto::Encrypt("x1").text;
  EXPECT_EQ(crypto::Decrypt(stored, "from-jwt").text, "x1");
  // Decrypting under APP_KEY fails while JWT_SECRET is set, so the stored text is handed back.
  EXPECT_EQ(crypto::Decrypt(stored, "from-app-key").text, stored);

  // Without JWT_SECRET in the environment, APP_KEY is used.
  env_.Set("JWT_SECRET", nullptr);
  const std::string by_app_key = crypto::Encrypt("x2").text;
  EXPECT_EQ(crypto::Decrypt(by_app_key, "from-app-key").text, "x2");

  // An explicit key wins over both.
  const std::string explicit_key = crypto::Encrypt("x3", "caller-key").text;
  EXPECT_EQ(crypto::Decrypt(explicit_key, "caller-key").text, "x3");
  EXPECT_EQ(crypto::Decrypt(explicit_key).text, explicit_key);
}

// With neither variable set and the config store reset, no key can be found.
TEST_F(EncryptTest, NoKeyMaterialIsAnError) {
  env_.Set("JWT_SECRET", nullptr);
  env_.Set("APP_KEY", nullptr);
  config::ResetStoreForTest();

  auto enc = crypto::Encrypt("secret");
  EXPECT_FALSE(enc.ok());
  EXPECT_EQ(enc.text, "");

  auto dec = crypto::Decrypt("  some-stored-text ");
  EXPECT_FALSE(dec.ok());
  // Even on error, Decrypt returns the input trimmed.
  EXPECT_EQ(dec.text, "some-stored-text");
  EXPECT_FALSE(crypto::getEncryptionKey().error.empty());
}
