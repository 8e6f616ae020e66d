/*
 * These tests cover login tokens: LoginClaims builds the claims, SignHS256 signs them, and
 * VerifyToken returns the claims only when the shape, header algorithm, HMAC signature and time
 * claims all check out against the key and a given moment. Craft assembles tokens with any header,
 * claims and algorithm so that each refusal path can be reached. TokenEpoch takes verified claims
 * and refuses any whose issue time falls at or before the latest reset moment it was given.
 * SecretsEqual compares two secrets for exact equality.
 */
#include <gtest/gtest.h>

#include "internal/service/auth/auth_service.h"
#include "internal/service/auth/token.h"
#include "internal/service/auth/token_epoch.h"

namespace {

using nlohmann::json;

// Every token here is signed with this key unless a case names another.
const std::string kKey = "staff-secret";

// Builds a model::Time that many whole seconds after the clock's epoch.
model::Time At(long long seconds) { return model::Time(std::chrono::seconds(seconds)); }

// A token with any header and claims, signed by alg under key (or with a given signature).
std::string Craft(const json& header, const json& claims, const std::string& alg, const std::string& key) {
  // When HMACSign gives no value, the literal text "sig" is encoded instead, so the token still
  // has three parts.
  std::string input = auth::Base64URLEncode(header.dump()) + "." + auth::Base64URLEncode(claims.dump());
  auto sig = auth::HMACSign(alg, key, input);
  return input + "." + auth::Base64URLEncode(sig.value_or("sig"));
}

TEST(Token, IssuedTokenCarriesTheLoginClaims) {
  // now is 1,700,000,000.9 s. With 24 hours, exp becomes 1,700,000,000 + 86,400, while iat keeps
  // the fraction, and IssuedAtMillis reads it back as 1,700,000,000,900.
  const auto now = At(1'700'000'000) + std::chrono::milliseconds(900);
  const std::string token = auth::SignHS256(auth::LoginClaims(42, "guru", now, 24), kKey);

  auto first_dot = token.find('.');
  EXPECT_EQ(*auth::Base64URLDecode(token.substr(0, first_dot)), R"({"alg":"HS256","typ":"JWT"})");
  auto claims = auth::VerifyToken(token, kKey, now);
  ASSERT_TRUE(claims);
  // The issue time (milliseconds as a fraction) lets the server refuse tokens
  // older than their account or than a factory reset.
  EXPECT_EQ(*claims,
            (json{{"sub", 42}, {"role", "guru"}, {"exp", 1'700'000'000 + 24 * 3600}, {"iat", 1'700'000'000.9}}));
  EXPECT_EQ(auth::IssuedAtMillis(*claims), 1'700'000'000'900);
}

// A factory reset at 1'700'000'000.500 and the tokens around it, issued by this
// version (through the signed text, as the server reads them) and by older
// versions that carried whole seconds.
TEST(Token, EpochRefusesTokensIssuedUpToTheResetToTheMillisecond) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // With the reset at 1,700,000,000.500, tokens issued at .200, .499 and .5004 are refused, and
  // tokens at .501 and .800 are not. A whole-second iat of 1,700,000,000 is refused, while the
  // next second passes. An iat that is missing, or is not a number, is never refused by the epoch.
  const model::Time reset = At(1'700'000'000) + milliseconds(500);
  auto issued = [](model::Time t) {
    return *auth::VerifyToken(auth::SignHS256(auth::LoginClaims(7, "admin", t, 24), kKey), kKey, t);
  };
  struct Case {
    const char* name;
    json claims;
    bool refused;
  };
  const Case cases[] = {
      {"earlier in the reset's second", issued(reset - milliseconds(300)), true},
      {"a millisecond before", issued(reset - milliseconds(1)), true},
      {"within the reset's millisecond", issued(reset + microseconds(400)), true},
      {"a millisecond after", issued(reset + milliseconds(1)), false},
      {"later in the reset's second", issued(reset + milliseconds(300)), false},
      {"a day before", issued(reset - std::chrono::hours(24)), true},
      {"older version, the reset's second", {{"sub", 7}, {"iat", 1'700'000'000}}, true},
      {"older version, the next second", {{"sub", 7}, {"iat", 1'700'000'001}}, false},
      {"no issue time", {{"sub", 7}, {"exp", 1'800'000'000}}, false},
      {"an issue time that is no number", {{"sub", 7}, {"iat", "1700000000"}}, false},
  };
  auth::TokenEpoch epoch;
  // Before any reset has been recorded, the epoch refuses no token.
  for (const auto& c : cases) EXPECT_FALSE(epoch.TooEarly(c.claims)) << "no reset yet: " << c.name;
  epoch.RefuseIssuedUntil(reset);
  for (const auto& c : cases) EXPECT_EQ(epoch.TooEarly(c.claims), c.refused) << c.name;
  // An earlier moment (the data's beginning read at start) moves nothing back.
  epoch.RefuseIssuedUntil(reset - std::chrono::hours(1));
  for (const auto& c : cases) EXPECT_EQ(epoch.TooEarly(c.claims), c.refused) << "after an earlier moment: " << c.name;
}

// The tampered token keeps the valid header and signature but swaps in admin claims.
TEST(Token, VerificationRefusesEverythingButTheGroupsHMAC) {
  const json claims = {{"sub", 7}, {"role", "student"}, {"exp", 2'000}};
  const auto now = At(1'000);
  const std::string good = auth::SignHS256(claims, kKey);
  std::string tampered_payload = good;
  {
    auto d1 = good.find('.'), d2 = good.rfind('.');
    tampered_payload = good.substr(0, d1 + 1) +
                       auth::Base64URLEncode(json{{"sub", 1}, {"role", "admin"}, {"exp", 2'000}}.dump()) +
                       good.substr(d2);
  }
  std::string tampered_sig = good;
  // Flips the last character between 'A' and 'B', so the signature no longer matches.
  tampered_sig.back() = tampered_sig.back() == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string token;
    bool ok;
  };
  // HS384 and HS512 pass only when the header names the algorithm that actually signed the token.
  // A header of none or RS256, a missing alg, claims that are not an object, exp given as text,
  // the wrong number of parts, or an appended '=' each make VerifyToken return nothing.
  const std::vector<Case> cases = {
      {"valid HS256", good, true},
      {"HS384 under the key", Craft({{"alg", "HS384"}, {"typ", "JWT"}}, claims, "HS384", kKey), true},
      {"HS512 under the key", Craft({{"alg", "HS512"}, {"typ", "JWT"}}, claims, "HS512", kKey), true},
      {"other key", auth::SignHS256(claims, "student-secret"), false},
      {"payload changed", tampered_payload, false},
      {"signature changed", tampered_sig, false},
      {"alg none, empty signature",
       auth::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." + auth::Base64URLEncode(claims.dump()) + ".",
       false},
      {"alg none, HMAC signature", Craft({{"alg", "none"}}, claims, "HS256", kKey), false},
      {"RS256 header over an HMAC signature", Craft({{"alg", "RS256"}}, claims, "HS256", kKey), false},
      {"header says HS512, signed HS256", Craft({{"alg", "HS512"}}, claims, "HS256", kKey), false},
      {"no alg", Craft({{"typ", "JWT"}}, claims, "HS256", kKey), false},
      {"claims not an object", Craft({{"alg", "HS256"}}, json::array({1}), "HS256", kKey), false},
      {"exp as text", Craft({{"alg", "HS256"}}, {{"sub", 1}, {"exp", "2000"}}, "HS256", kKey), false},
      {"two parts", good.substr(0, good.rfind('.')), false},
      {"four parts", good + ".x", false},
      {"padding", good + "=", false},
      {"garbage", "abc", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::VerifyToken(c.token, kKey, now).has_value(), c.ok) << c.name;
}

// With exp = 1000, the token passes at 999 and at 1000 and is refused at 1000.001. With nbf =
// 1000, it is refused at 999.999 and passes at 1000.
TEST(Token, TimeClaimsWithoutLeeway) {
  const auto token = [](const json& claims) { return Craft({{"alg", "HS256"}}, claims, "HS256", kKey); };
  const std::string exp = token({{"sub", 1}, {"exp", 1'000}});
  EXPECT_TRUE(auth::VerifyToken(exp, kKey, At(999)));
  EXPECT_TRUE(auth::VerifyToken(exp, kKey, At(1'000)));  // refused only once past exp
  EXPECT_FALSE(auth::VerifyToken(exp, kKey, At(1'000) + std::chrono::milliseconds(1)));

  const std::string nbf = token({{"sub", 1}, {"nbf", 1'000}});
  EXPECT_FALSE(auth::VerifyToken(nbf, kKey, At(1'000) - std::chrono::milliseconds(1)));
  EXPECT_TRUE(auth::VerifyToken(nbf, kKey, At(1'000)));

  // No exp: not refused for that reason.
  EXPECT_TRUE(auth::VerifyToken(token({{"sub", 1}}), kKey, At(4'000'000'000)));
}

// Only identical byte sequences compare equal: a change of case, a trailing space or a different
// length all give false.
TEST(Token, SecretsEqual) {
  EXPECT_TRUE(auth::SecretsEqual("rahasia", "rahasia"));
  EXPECT_FALSE(auth::SecretsEqual("rahasia", "rahasiA"));
  EXPECT_FALSE(auth::SecretsEqual("rahasia", "rahasia "));
  EXPECT_FALSE(auth::SecretsEqual("", "x"));
}

}  // namespace
