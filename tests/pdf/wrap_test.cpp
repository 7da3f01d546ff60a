// The word wrap of the invoice's several-line texts: where lines break, how
// many are made, and that the cost grows with the text, not with its square.
#include <gtest/gtest.h>

#include <numeric>

#include "pdf/pdf.h"

namespace {

float width(const std::string& s) { return pdf::text_width(s, 10, false); }

TEST(Wrap, BreaksAtBlanksAndInsideWordsTooWide) {
  const struct {
    const char* name;
    std::string line;
    float max_width;
    size_t max_lines;
    std::vector<std::string> lines;
  } cases[] = {
      {"a line that fits is kept as typed", "  two  blanks ", width("  two  blanks "), 9, {"  two  blanks "}},
      {"the empty line is one empty line", "", 10, 9, {""}},
      {"breaks at the last blank that fits", "alpha beta gamma", width("alpha beta"), 9, {"alpha beta", "gamma"}},
      {"a word exactly as wide as a line", "alpha beta", width("alpha"), 9, {"alpha", "beta"}},
      {"a run of blanks stays inside a line", "ab  cd ef", width("ab  cd"), 9, {"ab  cd", "ef"}},
      // The blanks where a line breaks go with the break: no empty line, no blank leading the next.
      {"a run of blanks at a break", "alpha  beta", width("alpha"), 9, {"alpha", "beta"}},
      {"a run of blanks before a word wider than a line", "alpha   betagammadelta", width("alpha"), 9,
       {"alpha", "beta", "gam", "mad", "elta"}},
      {"blanks at the end of a line that breaks", "alpha beta   ", width("alpha"), 9, {"alpha", "beta "}},
      {"a word wider than a line is cut where the next character would not fit", "abcdefgh xy", width("abc"), 9,
       {"abc", "def", "gh", "xy"}},
      {"the cut's rest takes the next word beside it", "abcdefg h", width("abc"), 9, {"abc", "def", "g h"}},
      {"a character wider than a line stands alone", "WWW", width("W") - 1, 9, {"W", "W", "W"}},
      {"cut between characters, never inside one", "\xC3\xA9\xC3\xA9\xC3\xA9", width("\xC3\xA9\xC3\xA9"), 9,
       {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
      {"at most max_lines lines", "aa bb cc dd", width("aa"), 3, {"aa", "bb", "cc"}},
      {"the last line allowed is a cut piece", "abcdefghi", width("abc"), 2, {"abc", "def"}},
      {"no line asked for", "aa bb", width("aa"), 0, {}},
  };
  for (const auto& c : cases) {
    const pdf::Wrapped w = pdf::wrap_line(c.line, c.max_width, 10, false, c.max_lines);
    EXPECT_EQ(w.lines, c.lines) << c.name;
    for (const std::string& l : w.lines) {
      if (l.size() > 1) {  // one character stands anyway
        EXPECT_LE(width(l), c.max_width) << c.name << ": " << l;
      }
    }
  }
}

// Each character is measured at most twice, plus the first line's once more:
// a megabyte of one word, or of short words, costs a few megabytes of
// measuring. Measuring a growing line again for each character or word, as a
// naive wrap does, costs about a line's length times the text.
TEST(Wrap, MeasuresEachCharacterAFewTimes) {
  const size_t n = 1 << 20;
  std::string words;
  while (words.size() < n) words += "lorem ipsum dolor sit amet ";
  for (const std::string& text : {std::string(n, 'M'), words}) {
    const pdf::Wrapped w = pdf::wrap_line(text, 515, 9.5f, false, SIZE_MAX);
    ASSERT_GT(w.lines.size(), 1000u);
    EXPECT_LE(w.measured, 2 * text.size() + 200) << w.lines.size() << " lines";
    const size_t shown = std::accumulate(w.lines.begin(), w.lines.end(), size_t{0},
                                         [](size_t sum, const std::string& l) { return sum + l.size(); });
    // Every character is on a line, but for the blank at each break (the text ends in one).
    EXPECT_EQ(shown + (text == words ? w.lines.size() : 0), text.size());
    for (const std::string& l : w.lines) ASSERT_LE(pdf::text_width(l, 9.5f, false), 515) << l;
  }

  // With four lines asked for, what comes after them is never looked at.
  const pdf::Wrapped four = pdf::wrap_line(std::string(n, 'M'), 515, 12, true, 4);
  EXPECT_EQ(four.lines.size(), 4u);
  EXPECT_LE(four.measured, 5 * 2 * four.lines[0].size());
}

}  // namespace
