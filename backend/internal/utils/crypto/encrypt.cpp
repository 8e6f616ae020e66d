/*
 * Encrypts and decrypts short texts with AES-256-GCM under a key that SHA-256 derives from
 * configured secret material, storing the result as standard Base64 of nonce, ciphertext and tag.
 * Encrypt and Decrypt each call getEncryptionKey first, so the same order of key sources applies
 * to both directions. Input that is empty or only white space gives an empty text and no error
 * either way. Decrypt does not report bad data: it hands back the trimmed input, so a value that
 * was stored unencrypted still reads. The Base64 and trimming helpers live in an anonymous
 * namespace.
 */
#include "internal/utils/crypto/encrypt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.h"

namespace crypto {

namespace {

// The stored layout is nonce, then ciphertext, then tag, so decoded data shorter than 12 + 16 = 28
// bytes cannot be opened.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Length of the UTF-8 white-space character at s[i] (Unicode White_Space), or 0.
std::size_t SpaceAt(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0, which matches none of the tested lead or continuation bytes, so
  // a sequence cut off at the end counts as no space.
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c0 = b(0);
  // Space and the ASCII controls 9 to 13: tab, line feed, vertical tab, form feed and carriage
  // return.
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {                            // U+2000..200A, 2028, 2029, 202F
    const unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Removes white space (ASCII and Unicode) at both ends.
std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = SpaceAt(s, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t n = SpaceAt(s, k);
    if (n == 0 || k + n != end) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string Base64Encode(const std::vector<unsigned char>& data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters; e.g. "Man" gives v = 0x4D616E and
  // "TWFu".
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=", so the output length
  // is always (size + 2) / 3 * 4.
  if (i + 1 == data.size()) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding required; line breaks inside are skipped.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view in) {
  std::string s;
  s.reserve(in.size());
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  // After CR and LF are dropped the length must be a multiple of four; padding is accepted only in
  // the last group, only at positions 2 and 3, and nothing may follow it.
  if (s.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=') {
        if (!last || k < 2) return std::nullopt;
        ++pad;
        d[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      d[k] = Base64Digit(c);
      if (d[k] < 0) return std::nullopt;
    }
    const unsigned v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    out.push_back(static_cast<unsigned char>(v >> 16));
    // One pad drops the last byte, two drop the last two; e.g. "TQ==" yields the single byte 0x4D.
    if (pad < 2) out.push_back(static_cast<unsigned char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

// The first non-empty source wins: the explicit key, the JWT_SECRET then APP_KEY environment
// variables, then the JWT_SECRET config entry. SHA-256 turns material of any length into the 32
// bytes AES-256 needs.
KeyResult getEncryptionKey(std::string_view explicit_key) {
  KeyResult r;
  std::string material(explicit_key);
  if (material.empty()) material = EnvValue("JWT_SECRET");
  if (material.empty()) material = EnvValue("APP_KEY");
  if (material.empty()) material = config::GetString("JWT_SECRET");
  if (material.empty()) {
    r.error = "encryption key not configured: set JWT_SECRET or APP_KEY";
    return r;
  }
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), r.key.data());
  return r;
}

CryptoResult Encrypt(std::string_view plain, std::string_view explicit_key) {
  CryptoResult r;
  // Only the emptiness test uses the trimmed view; the untrimmed plain is what gets encrypted.
  if (TrimSpace(plain).empty()) return r;

  KeyResult key = getEncryptionKey(explicit_key);
  if (!key.error.empty()) {
    r.error = key.error;
    return r;
  }

  // GCM adds no padding, so the ciphertext is as long as plain; one buffer holds nonce, ciphertext
  // and tag, and the nonce is written straight into its first 12 bytes.
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) {
    r.error = "failed to generate nonce";
    return r;
  }

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    r.error = "failed to encrypt";
    return r;
  }
  total = len;
  // The tag goes right after whatever the final step emits, at offset nonce + total + len, filling
  // the last 16 bytes.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + total + len) != 1) {
    r.error = "failed to encrypt";
    return r;
  }
  r.text = Base64Encode(out);
  return r;
}

CryptoResult Decrypt(std::string_view stored, std::string_view explicit_key) {
  CryptoResult r;
  const std::string_view trimmed = TrimSpace(stored);
  if (trimmed.empty()) return r;
  // Set before any check, so every later return without an error still hands back the trimmed
  // stored text.
  r.text = std::string(trimmed);  // what comes back whenever the data does not open

  KeyResult key = getEncryptionKey(explicit_key);
  if (!key.error.empty()) {
    r.error = key.error;
    return r;
  }
  auto data = Base64Decode(trimmed);
  // Data that is not Base64, or too short to hold nonce and tag, is taken as plain and returned as
  // it was.
  if (!data || data->size() < kNonceSize + kTagSize) return r;

  const unsigned char* nonce = data->data();
  const unsigned char* sealed = nonce + kNonceSize;
  const std::size_t cipher_len = data->size() - kNonceSize - kTagSize;
  std::vector<unsigned char> tag(sealed + cipher_len, sealed + cipher_len + kTagSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(cipher_len, '\0');
  int len = 0;
  // The expected tag must be set before DecryptFinal, which is where it is checked.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed,
                        static_cast<int>(cipher_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return r;
  }
  int final_len = 0;
  // A tag mismatch, from a wrong key or altered data, also returns the trimmed input without an
  // error.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) != 1) {
    return r;  // authentication failed
  }
  // Only the len + final_len bytes actually produced are kept.
  plain.resize(static_cast<std::size_t>(len + final_len));
  r.text = std::move(plain);
  return r;
}

}  // namespace crypto
