/*
 * Fills fixed-size arrays from OpenSSL's RAND_bytes and calls fatal with OpenSSL's error code when
 * it fails.
 */
#include "util/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "util/fatal.h"

namespace util {
namespace {

void fill(uint8_t* out, size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) {
    fatal("random: " + std::to_string(ERR_get_error()));
  }
}

template <size_t N>
std::array<uint8_t, N> random_array() {
  std::array<uint8_t, N> bytes{};
  fill(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

std::array<uint8_t, 12> random12() { return random_array<12>(); }
std::array<uint8_t, 16> random16() { return random_array<16>(); }
std::array<uint8_t, 32> random32() { return random_array<32>(); }

uint64_t random_below(uint64_t n) {
  const auto bytes = random_array<8>();
  uint64_t value = 0;
  // Byte i lands at bits 8i, so the first byte is the least significant; an n of 0 returns 0
  // instead of dividing by zero.
  for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return n == 0 ? 0 : value % n;
}

}  // namespace util
