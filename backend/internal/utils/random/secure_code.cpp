/*
 * Builds a code of length characters from alphabet, drawing bytes from RAND_bytes 32 at a time and
 * discarding any byte that would bias the choice.
 */
#include "internal/utils/random/secure_code.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace random_order {

std::string SecureCode(std::string_view alphabet, std::size_t length) {
  if (alphabet.empty() || alphabet.size() > 256)
    throw std::invalid_argument("SecureCode: alphabet of 1 to 256 characters");
  const unsigned n = static_cast<unsigned>(alphabet.size());
  // Bytes at or above the largest multiple of n are drawn again.
  const unsigned limit = 256 - (256 % n);
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    unsigned char buf[32];
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("secure random source unavailable");
    for (unsigned char b : buf) {
      if (b >= limit) continue;
      out.push_back(alphabet[b % n]);
      // Once the code is complete, the unused bytes of the batch are dropped; length 0 draws
      // nothing.
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace random_order
