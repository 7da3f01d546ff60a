// Greedy word wrap in one pass: the width of the line being built is kept as a
// sum of its characters' widths instead of measuring the line again for every
// word or character added.
#include "pdf/pdf.h"

namespace pdf {
namespace {

size_t utf8_next(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

Wrapped wrap_line(std::string_view line, float max_width, float size, bool bold, size_t max_lines) {
  Wrapped out;
  if (max_lines == 0) return out;
  const auto measure = [&](size_t from, size_t to) {
    out.measured += to - from;
    return text_units(line.substr(from, to - from), bold);
  };
  const auto fits = [&](uint64_t units) { return units_width(units, size) <= max_width; };
  // Adds a line; false once the last line allowed is made.
  const auto emit = [&](size_t from, size_t to) {
    out.lines.emplace_back(line.substr(from, to - from));
    return out.lines.size() < max_lines;
  };

  // A line that fits is kept as typed, blanks at its ends included; measuring
  // stops at the first character past the width.
  uint64_t whole = 0;
  size_t k = 0;
  while (k < line.size() && fits(whole)) {
    const size_t next = utf8_next(line, k);
    whole += measure(k, next);
    k = next;
  }
  if (fits(whole)) {
    emit(0, line.size());
    return out;
  }

  // The line being built is line[begin, end), `units` wide; words are the
  // texts between single blanks, and empty ones keep a run of blanks inside a line.
  const uint64_t blank = text_units(" ", bold);
  size_t begin = 0;
  size_t end = 0;
  uint64_t units = 0;
  size_t i = 0;
  while (i < line.size()) {
    const size_t blank_at = line.find(' ', i);
    const size_t word_end = blank_at == std::string_view::npos ? line.size() : blank_at;
    const size_t after = blank_at == std::string_view::npos ? line.size() : blank_at + 1;
    if (end > begin) {
      // Beside the line so far, measured only as far as it can still fit.
      uint64_t joined = units + blank;
      size_t c = i;
      while (c < word_end && fits(joined)) {
        const size_t next = utf8_next(line, c);
        joined += measure(c, next);
        c = next;
      }
      if (fits(joined)) {
        end = word_end;
        units = joined;
        i = after;
        continue;
      }
      if (!emit(begin, end)) return out;
    }
    // The word starts a line; a word wider than a line is cut where the next
    // character would not fit (a piece holds at least one character).
    size_t piece = i;
    uint64_t piece_units = 0;
    for (size_t c = i; c < word_end;) {
      const size_t next = utf8_next(line, c);
      const uint64_t w = measure(c, next);
      if (c > piece && !fits(piece_units + w)) {
        if (!emit(piece, c)) return out;
        piece = c;
        piece_units = 0;
      }
      piece_units += w;
      c = next;
    }
    begin = piece;
    end = word_end;
    units = piece_units;
    i = after;
  }
  if (end > begin) emit(begin, end);
  return out;
}

}  // namespace pdf
