// Text helpers over UTF-8: validation and repair, Unicode lower case and white
// space, and a text made safe for a file name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util {

bool utf8_valid(std::string_view bytes);

// Valid UTF-8 unchanged; each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Full Unicode lower-case mapping (language-independent).
std::string to_lower(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Trims Unicode white space at both ends.
std::string trim(std::string_view text);

// Number of Unicode scalar values.
size_t scalar_count(std::string_view text);

// The first n scalar values, counted as scalar_count counts them (each
// ill-formed sequence as one).
std::string first_scalars(std::string_view text, size_t n);

// A text usable as a file name: reserved characters replaced, trimmed, at most
// 120 characters, "file" when nothing is left.
std::string filename_safe(std::string_view text);

// JSON text of a value. Invalid UTF-8 is replaced, never thrown about.
std::string json_text(const nlohmann::json& value, int indent = -1);

// Bytes as lower-case hexadecimal digits, two for each byte.
std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace util
