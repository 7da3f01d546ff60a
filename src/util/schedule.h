// Schedule times of the day, as the settings store them ("09:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace util {

// Minutes of the day of an "H:M" text (white space around it allowed, each
// part an optional '+' and ASCII digits); nothing for anything else or for a
// time outside 00:00..23:59.
std::optional<uint32_t> clock_minutes(std::string_view text);

}  // namespace util
