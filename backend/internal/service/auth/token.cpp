/*
 * Encodes and decodes unpadded base64url, computes HMAC digests through OpenSSL, and builds on
 * them to sign HS256 tokens and verify incoming ones. VerifyToken splits a token into its three
 * parts and decodes each. It picks the digest from the header's alg through HMACSign and compares
 * signatures in constant time. Only then does it parse the claims and check exp and nbf against
 * the given time.
 */
#include "internal/service/auth/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cmath>

namespace auth {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet: 0 to 63 for each of its characters, and -1 for anything else,
// including '=' padding and standard base64's '+' and '/', so a token using them fails to decode.
int DecodeChar(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '-') return 62;
  if (ch == '_') return 63;
  return -1;
}

// A numeric time claim in seconds; nullopt when the claim is not a number.
std::optional<double> NumericClaim(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

std::string Base64URLEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters: its 24 bits are split into four 6-bit
  // indexes, high bits first.
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // A trailing byte gives two characters and two trailing bytes give three, with no '=' padding;
  // for example "a" (0x61) becomes index 24 then 16, which is "YQ".
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

// Unpadded base64url only; leftover bits must be zero (one text per byte string).
std::optional<std::string> Base64URLDecode(std::string_view text) {
  // A length of 4k+1 leaves 6 bits over, fewer than a byte, so no byte string encodes to it.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char ch : text) {
    int v = DecodeChar(ch);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Each time 8 bits have gathered, the top 8 of them become a byte and bits keeps the count
    // still unused. Older high bits shifted out of buffer never matter, because only its low bits
    // are read.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The 2 or 4 leftover bits must be zero; otherwise "YR" would decode to the same byte as "YQ",
  // since R differs from Q only in the discarded bits.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> HMACSign(std::string_view alg, std::string_view key, std::string_view data) {
  const EVP_MD* md = nullptr;
  if (alg == "HS256")
    md = EVP_sha256();
  else if (alg == "HS384")
    md = EVP_sha384();
  else if (alg == "HS512")
    md = EVP_sha512();
  else
    return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  // The key length is passed as an int. A null return from OpenSSL's HMAC means failure and yields
  // nullopt.
  if (HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out.data(), &len) == nullptr)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string SignHS256(const nlohmann::json& claims, const std::string& key) {
  static const std::string header = Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + Base64URLEncode(claims.dump());
  auto sig = HMACSign("HS256", key, signing_input);
  // The algorithm name is fixed, so this throws only when OpenSSL's HMAC itself fails.
  if (!sig) throw std::runtime_error("failed to sign token");
  return signing_input + "." + Base64URLEncode(*sig);
}

std::optional<nlohmann::json> VerifyToken(std::string_view token, const std::string& key, model::Time now) {
  auto dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  auto dot2 = token.find('.', dot1 + 1);
  // There must be exactly two dots: a token with fewer parts or with a fourth part is malformed.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;

  auto header_text = Base64URLDecode(token.substr(0, dot1));
  auto claims_text = Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = Base64URLDecode(token.substr(dot2 + 1));
  if (!header_text || !claims_text || !signature) return std::nullopt;

  auto header = nlohmann::json::parse(*header_text, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return std::nullopt;
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string()) return std::nullopt;

  // Only the HMAC family, under this group's key.
  auto expected = HMACSign(alg->get<std::string>(), key, token.substr(0, dot2));
  // Lengths are compared first because CRYPTO_memcmp reads the same count from both buffers. Its
  // running time does not depend on where the bytes differ.
  if (!expected || expected->size() != signature->size() ||
      CRYPTO_memcmp(expected->data(), signature->data(), expected->size()) != 0)
    return std::nullopt;

  // The claims are parsed only after the signature has matched.
  auto claims = nlohmann::json::parse(*claims_text, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;

  // Now is taken as fractional Unix seconds so that a fractional exp or nbf compares exactly. A
  // token is still accepted at now == exp and refused an instant after.
  const double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  if (auto it = claims.find("exp"); it != claims.end()) {
    auto exp = NumericClaim(*it);
    if (!exp || now_s > *exp) return std::nullopt;
  }
  if (auto it = claims.find("nbf"); it != claims.end()) {
    auto nbf = NumericClaim(*it);
    if (!nbf || now_s < *nbf) return std::nullopt;
  }
  return claims;
}

}  // namespace auth
