/*
 * Turns "H:M" clock texts into minutes of the day, reading each part with a digits-only parser
 * that allows one leading plus.
 */
#include "util/schedule.h"

#include <string>

#include "util/text.h"

namespace util {
namespace {

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit stops a long run of digits at the first value above UINT32_MAX,
    // before the 64-bit value could overflow.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<uint32_t> clock_minutes(std::string_view text) {
  const std::string trimmed = trim(text);
  const size_t colon = trimmed.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto h = parse_u32(std::string_view(trimmed).substr(0, colon));
  const auto m = parse_u32(std::string_view(trimmed).substr(colon + 1));
  // Example: " 9:05 " trims to 9:05 and gives 545; "24:00" gives nothing, and so does "9:",
  // because an empty part fails parse_u32.
  if (!h || !m || *h >= 24 || *m >= 60) return std::nullopt;
  return *h * 60 + *m;
}

}  // namespace util
