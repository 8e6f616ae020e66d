/*
 * Derives per-session opaque option ids and option-order seeds from one server secret using
 * HMAC-SHA-256. The constructor HMACs two fixed labels under the secret, which gives the id
 * mapping and the order seeds separate keys. KeyedPair packs two ids into a 16-byte message and
 * reads the first 8 MAC bytes as a number. Encode keeps 52 bits of that number and OrderSeed keeps
 * all 64. The encoding has no inverse, so decoding re-encodes each candidate option and compares;
 * callers must pass the question's own option ids.
 */
#include "internal/service/exam/option_ids.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace exam {

namespace {

// Any OpenSSL failure becomes std::runtime_error. The buffer fits the largest digest, and SHA-256
// fills 32 bytes of it.
std::string Hmac(const std::string& key, const unsigned char* data, std::size_t len) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, len, out, &out_len)) {
    throw std::runtime_error("HMAC failed");
  }
  return std::string(reinterpret_cast<char*>(out), out_len);
}

// The secret is the HMAC key and the label is the message, so each label yields its own 32-byte
// key.
std::string DeriveKey(const std::string& secret, const char* label) {
  return Hmac(secret, reinterpret_cast<const unsigned char*>(label), std::strlen(label));
}

// The first 8 bytes of the keyed hash of two ids (big-endian, 16 bytes).
std::uint64_t KeyedPair(const std::string& key, std::uint64_t a, std::uint64_t b) {
  unsigned char msg[16];
  for (int i = 0; i < 8; ++i) {
    // Byte i takes bits 63-8i down to 56-8i. For example, a = 1 sets only msg[7] = 1.
    msg[i] = static_cast<unsigned char>(a >> (56 - 8 * i));
    msg[8 + i] = static_cast<unsigned char>(b >> (56 - 8 * i));
  }
  const std::string mac = Hmac(key, msg, sizeof msg);
  std::uint64_t v = 0;
  // The cast to unsigned char stops a high byte from sign-extending into v.
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(mac[i]);
  return v;
}

}  // namespace

OpaqueOptionIDs::OpaqueOptionIDs(const std::string& secret)
    : key_(DeriveKey(secret, "zv-quvela exam sorting option ids v1")),
      order_key_(DeriveKey(secret, "zv-quvela exam option order v1")) {}

std::uint64_t OpaqueOptionIDs::OrderSeed(std::uint64_t session_id, std::uint64_t question_id) const {
  return KeyedPair(order_key_, session_id, question_id);
}

std::uint64_t OpaqueOptionIDs::Encode(std::uint64_t session_id, std::uint64_t option_id) const {
  constexpr std::uint64_t kLow52 = (std::uint64_t{1} << 52) - 1;
  // The mask keeps the low 52 bits and bit 52 is then set. A MAC prefix of 0 gives 2^52 =
  // 4503599627370496, and an all-ones prefix gives 2^53 - 1.
  return (KeyedPair(key_, session_id, option_id) & kLow52) | (std::uint64_t{1} << 52);
}

std::optional<std::uint64_t> OpaqueOptionIDs::Decode(std::uint64_t session_id, std::uint64_t opaque,
                                                     const std::vector<std::uint64_t>& option_ids) const {
  for (auto id : option_ids) {
    // The first matching option wins. If two options of the question share a 52-bit value, the
    // earlier one in option_ids is returned.
    if (Encode(session_id, id) == opaque) return id;
  }
  return std::nullopt;
}

std::vector<std::uint64_t> OpaqueOptionIDs::DecodeAll(std::uint64_t session_id,
                                                      const std::vector<std::uint64_t>& opaque,
                                                      const std::vector<std::uint64_t>& option_ids) const {
  std::unordered_map<std::uint64_t, std::uint64_t> back;
  back.reserve(option_ids.size());
  // emplace keeps the first option on a collision, which matches Decode.
  for (auto id : option_ids) back.emplace(Encode(session_id, id), id);
  std::vector<std::uint64_t> out;
  out.reserve(opaque.size());
  for (auto o : opaque) {
    auto it = back.find(o);
    // Unknown ids are dropped without error. A repeated opaque id yields a repeated stored id.
    if (it != back.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace exam
