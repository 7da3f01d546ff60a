// Random bytes from the operating system's cryptographic source.
#pragma once

#include <array>
#include <cstdint>

namespace util {

std::array<uint8_t, 12> random12();
std::array<uint8_t, 16> random16();
std::array<uint8_t, 32> random32();

// 0 to n - 1 (n at least 1): eight random bytes, little-endian, modulo n.
uint64_t random_below(uint64_t n);

}  // namespace util
