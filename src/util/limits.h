// The longest texts the program keeps for a user: one limit per kind of text,
// far above any real use, so that a pasted megabyte is refused with a clear
// error instead of being stored, sent to every page and drawn.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace util {

struct TextLimit {
  size_t max;         // Unicode scalar values (bytes when in_bytes)
  const char* error;  // the error key a longer text answers
  bool in_bytes = false;
};

// Names a user types: projects, clients, tasks, the user's own, the invoice number.
inline constexpr TextLimit kNameLimit{200, "name.long"};
// Several lines a user types: the invoice's bill-to and notes.
inline constexpr TextLimit kTextLimit{2000, "text.long"};
// The currency sign or code; the Settings page's field holds four characters.
inline constexpr TextLimit kCurrencyLimit{4, "currency.long"};
// A shortcut such as "Ctrl+Alt+Shift+F12"; anything longer is no shortcut.
inline constexpr TextLimit kShortcutLimit{64, "shortcut.bad"};
// An application rule: an executable's file name or a host name (255 and 253 bytes at most).
inline constexpr TextLimit kRuleLimit{255, "value.long"};
// Texts no page lets a user type freely: a project's colour, the work hours' times, the last report's period.
inline constexpr TextLimit kShortLimit{32, "value.long"};
// A folder: the longest path the system opens whole (PATH_MAX less its terminating NUL).
inline constexpr TextLimit kPathLimit{4095, "value.long", true};
// A session's note is cut to this many scalar values, not refused.
inline constexpr size_t kNoteScalars = 500;

// The limit's error when the text is longer than the limit allows; nothing when it fits.
std::optional<Error> text_refusal(std::string_view text, const TextLimit& limit);

// The error of the first text, in order, that is longer than its limit.
struct LimitedText {
  std::string_view text;
  const TextLimit& limit;
};
std::optional<Error> texts_refusal(std::initializer_list<LimitedText> texts);

}  // namespace util
