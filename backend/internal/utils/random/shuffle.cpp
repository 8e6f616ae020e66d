/*
 * Builds a 64-bit seed from eight RAND_bytes bytes and throws std::runtime_error when OpenSSL
 * cannot supply them.
 */
#include "internal/utils/random/shuffle.h"

#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace random_order {

std::uint64_t SecureSeed() {
  unsigned char buf[8];
  if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("secure random source unavailable");
  std::uint64_t v = 0;
  std::memcpy(&v, buf, sizeof v);
  return v;
}

}  // namespace random_order
