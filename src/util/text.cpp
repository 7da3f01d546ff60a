#include "util/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace util {
namespace {

// Decodes one character at i (valid input assumed); returns it and advances i.
char32_t next_scalar(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(p, pos, length, c);
  i = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// Length of the well-formed sequence at i, or 0 with `bad` set to the length of
// the maximal subpart to replace (the Unicode "substitution of maximal subparts").
size_t well_formed_length(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t t = b(i + k);
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = well_formed_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = well_formed_length(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

std::string trim(std::string_view text) {
  std::vector<std::pair<size_t, char32_t>> chars;  // byte offset of each character
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    chars.emplace_back(at, next_scalar(text, i));
  }
  size_t first = 0;
  while (first < chars.size() && is_white_space(chars[first].second)) ++first;
  size_t last = chars.size();
  while (last > first && is_white_space(chars[last - 1].second)) --last;
  if (first == last) return {};
  const size_t begin = chars[first].first;
  const size_t end = last < chars.size() ? chars[last].first : text.size();
  return std::string(text.substr(begin, end - begin));
}

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) next_scalar(text, i);
  return count;
}

std::string first_scalars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < text.size(); ++count) next_scalar(text, i);
  return std::string(text.substr(0, i));
}

std::string filename_safe(std::string_view input) {
  const std::string text = utf8_lossy(input);
  std::string replaced;
  replaced.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = next_scalar(text, i);
    const bool reserved = c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' ||
                          c == '\\' || c == '|' || c == '?' || c == '*';
    if (reserved) {
      replaced += '_';
    } else {
      replaced.append(text, at, i - at);
    }
  }
  std::string s = trim(replaced);
  while (!s.empty() && s.back() == '.') s.pop_back();
  s = trim(s);
  // At most 120 characters; the cut is not trimmed again.
  size_t i = 0;
  for (size_t n = 0; n < 120 && i < s.size(); ++n) next_scalar(s, i);
  s.resize(i);
  return s.empty() ? "file" : s;
}

std::string json_text(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace util
