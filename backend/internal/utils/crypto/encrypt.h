#pragma once
// Encryption of secrets stored in the database (users' AI provider keys):
// AES-256-GCM under a key derived by SHA-256 from the key material, stored as
// standard Base64 of nonce (12 bytes) + ciphertext + tag (16 bytes).
//
// Key material, the first non-empty of: the key passed by the caller; the
// environment variable JWT_SECRET; the environment variable APP_KEY (read from
// the process environment only, never from .env); the configuration store's
// JWT_SECRET.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

struct KeyResult {
  std::array<std::uint8_t, 32> key{};
  std::string error;  // empty on success
};
// Derives the key; fails only when no source gives key material.
KeyResult getEncryptionKey(std::string_view explicit_key = {});

struct CryptoResult {
  std::string text;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Empty or blank plain text gives "" without encrypting. Otherwise the text is
// sealed exactly as given, blanks included, under a fresh random nonce.
CryptoResult Encrypt(std::string_view plain, std::string_view explicit_key = {});

// Never fails on bad data: input that is not Base64, too short, or does not
// authenticate under the key (stored in clear, or under another key) comes
// back trimmed and otherwise unchanged. The only error is missing key material.
CryptoResult Decrypt(std::string_view stored, std::string_view explicit_key = {});

}  // namespace crypto
