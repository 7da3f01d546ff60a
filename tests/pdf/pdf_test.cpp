#include "pdf/pdf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/pdf_text.h"

namespace {

using pdf::PdfColumn;
using pdf::PdfDocument;

std::vector<size_t> xref_offsets(const std::string& file) {
  std::vector<size_t> out;
  const size_t x = file.find("xref\n");
  std::istringstream in(file.substr(x));
  std::string line;
  std::getline(in, line);  // xref
  std::getline(in, line);  // 0 N
  std::getline(in, line);  // free entry
  while (std::getline(in, line) && line.size() == 19 && line.substr(10) == " 00000 n ") {
    out.push_back(std::stoul(line.substr(0, 10)));
  }
  return out;
}

TEST(PdfWriter, EmptyDocumentExactBytes) {
  const std::string file = pdf::document_write(PdfDocument(595, 842));
  const std::string head = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  const std::string expected =
      head +
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [5 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"
      "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>\nendobj\n"
      "5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> "
      ">> /Contents 6 0 R >>\nendobj\n"
      "6 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"
      "xref\n0 7\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n0000000121 00000 n \n"
      "0000000218 00000 n \n0000000320 00000 n \n0000000456 00000 n \n"
      "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n505\n%%EOF\n";
  EXPECT_EQ(file, expected);
  EXPECT_EQ(file.size(), 708u);
  EXPECT_EQ(head.size(), 15u);
}

TEST(PdfWriter, OffsetsPointAtObjectsAndPagesAreNumbered) {
  PdfDocument doc(595, 842);
  pdf::page_break(doc);
  pdf::text(doc, 40, 44, 22, true, {1, 1, 1}, "One");
  pdf::page_break(doc);
  pdf::page_break(doc);  // a page holding only its single space
  const std::string file = pdf::document_write(std::move(doc));
  const auto offsets = xref_offsets(file);
  ASSERT_EQ(offsets.size(), 10u);
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(file.compare(offsets[i], std::to_string(i + 1).size() + 6, std::to_string(i + 1) + " 0 obj"), 0) << i;
  }
  EXPECT_NE(file.find("/Kids [5 0 R 7 0 R 9 0 R] /Count 3"), std::string::npos);
  EXPECT_NE(file.find("8 0 obj\n<< /Length 1 >>\nstream\n \nendstream"), std::string::npos);
  const size_t sx = file.find("startxref\n");
  const size_t x = std::stoul(file.substr(sx + 10));
  EXPECT_EQ(file.compare(x, 5, "xref\n"), 0);
}

TEST(PdfWriter, OperatorTexts) {
  PdfDocument doc(595, 842);
  pdf::text(doc, 40, 44, 10.5f, false, {0.93f, 0.94f, 1}, "a(b)c\\d \xC3\xA9 \xE2\x82\xAC \xE0\xA7\xB3" "120");
  pdf::line(doc, 40, 806, 555, 806, 0.5f, {0.88f, 0.89f, 0.93f});
  pdf::rect(doc, 40, 120, 121.25f, 54, {0.96f, 0.96f, 0.99f});
  EXPECT_EQ(doc.current,
            "BT /F1 10.5 Tf 0.93 0.94 1 rg 40.00 798.00 Td (a\\(b\\)c\\\\d \\351 \\200 Tk 120) Tj ET\n"
            "0.88 0.89 0.93 RG 0.5 w 40.00 36.00 m 555.00 36.00 l S\n"
            "0.96 0.96 0.99 rg 40.00 668.00 121.25 54.00 re f\n");
}

TEST(PdfWriter, WinAnsiConversion) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xE2\x80\x94 \xE2\x80\x93", "- -"},
      {"\xE2\x80\xA6", "..."},
      {"\xE2\x80\x98x\xE2\x80\x99 \xE2\x80\x9Cy\xE2\x80\x9D", "'x' \"y\""},
      {"\xC2\x80\xC2\x9F\x7F", "???"},          // controls that WinAnsi would draw as the euro sign and the like
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},          // kept as the byte of the same value
      {"a\tb\n", "a?b?"},
      {"\xF0\x9F\x98\x80", "?"},                 // emoji: one character, one "?"
      {"\xE0\xA6\xAC\xE0\xA6\xBE", "??"},       // Bangla
      {"\xFF", "?"},                             // not UTF-8
      // WinAnsi's own characters at 0x80..0x9F: the euro sign and its neighbours.
      {"\xE2\x82\xAC 961.92", "\x80 961.92"},
      {"\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA0\xE2\x80\xA1\xCB\x86\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC5\xBD",
       "\x82\x83\x84\x86\x87\x88\x89\x8A\x8B\x8C\x8E"},
      {"\xE2\x80\xA2\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC5\xBE\xC5\xB8", "\x95\x98\x99\x9A\x9B\x9C\x9E\x9F"},
      {"\xE2\x82\xB9\xE2\x80\xB8", "??"},  // the rupee sign and a caret: not in WinAnsi
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::text_winansi(c.in), c.out) << c.in;
}

TEST(PdfWriter, NumberTexts) {
  EXPECT_EQ(pdf::num_short(1.0f), "1");
  EXPECT_EQ(pdf::num_short(0.5f), "0.5");
  EXPECT_EQ(pdf::num_short(0.31f), "0.31");
  EXPECT_EQ(pdf::num_short(595.0f), "595");
  EXPECT_EQ(pdf::num_short(0.0f), "0");
  EXPECT_EQ(pdf::num_2(40), "40.00");
  EXPECT_EQ(pdf::num_2(812.5f), "812.50");
}

TEST(PdfWriter, TextWidths) {
  EXPECT_FLOAT_EQ(pdf::text_width(" ", 1000, false), 278);
  EXPECT_FLOAT_EQ(pdf::text_width(" ", 1000, true), 278);
  EXPECT_FLOAT_EQ(pdf::text_width("!", 1000, false), 278);
  EXPECT_FLOAT_EQ(pdf::text_width("!", 1000, true), 333);
  EXPECT_FLOAT_EQ(pdf::text_width("W", 1000, false), 944);
  EXPECT_FLOAT_EQ(pdf::text_width("m", 1000, true), 889);
  // A character WinAnsi lacks measures as its "?"; bytes of 160 or more count 556 in both weights.
  EXPECT_FLOAT_EQ(pdf::text_width("\xE2\x82\xB9", 1000, false), 556);
  EXPECT_FLOAT_EQ(pdf::text_width("\xE2\x82\xB9", 1000, true), 611);
  EXPECT_FLOAT_EQ(pdf::text_width("\xC3\xA9", 1000, true), 556);
  // The characters at 0x80..0x9F measure as the fonts draw them.
  const struct {
    const char* text;
    float regular;
    float bold;
  } high[] = {
      {"\xE2\x82\xAC", 556, 556},  {"\xE2\x80\x9A", 222, 278},   {"\xE2\x80\x9E", 333, 500},
      {"\xE2\x80\xB0", 1000, 1000}, {"\xE2\x80\xA2", 350, 350},  {"\xC5\xA1", 500, 556},
      {"\xC5\x93", 944, 944},      {"\xE2\x84\xA2", 1000, 1000}, {"\xC5\xB8", 667, 667},
  };
  for (const auto& h : high) {
    EXPECT_FLOAT_EQ(pdf::text_width(h.text, 1000, false), h.regular) << h.text;
    EXPECT_FLOAT_EQ(pdf::text_width(h.text, 1000, true), h.bold) << h.text;
  }
  EXPECT_FLOAT_EQ(pdf::text_width("Hi", 10, false), 10.0f * (722 + 222) / 1000);

  // Millions of characters are summed without wrapping round: 4,549,754 "W" are
  // 4,294,967,776 thousandths, 480 past what 32 bits hold, and must not measure 480.
  const std::string huge(4'549'754, 'W');
  EXPECT_FLOAT_EQ(pdf::text_width(huge, 1, false), 4'294'967.776f);
  EXPECT_EQ(pdf::fit_text(huge, 100, false).size(), pdf::fit_text(std::string(200, 'W'), 100, false).size());
}

// The width tables against Debian's URW clones of the two fonts, by glyph name.
TEST(PdfWriter, WidthTablesMatchStandardMetrics) {
  std::map<int, std::string> names = {
      {32, "space"}, {33, "exclam"}, {34, "quotedbl"}, {35, "numbersign"}, {36, "dollar"}, {37, "percent"},
      {38, "ampersand"}, {39, "quotesingle"}, {40, "parenleft"}, {41, "parenright"}, {42, "asterisk"},
      {43, "plus"}, {44, "comma"}, {45, "hyphen"}, {46, "period"}, {47, "slash"}, {48, "zero"}, {49, "one"},
      {50, "two"}, {51, "three"}, {52, "four"}, {53, "five"}, {54, "six"}, {55, "seven"}, {56, "eight"},
      {57, "nine"}, {58, "colon"}, {59, "semicolon"}, {60, "less"}, {61, "equal"}, {62, "greater"},
      {63, "question"}, {64, "at"}, {91, "bracketleft"}, {92, "backslash"}, {93, "bracketright"},
      {94, "asciicircum"}, {95, "underscore"}, {96, "grave"}, {123, "braceleft"}, {124, "bar"},
      {125, "braceright"}, {126, "asciitilde"}};
  for (int c = 'A'; c <= 'Z'; ++c) names[c] = std::string(1, static_cast<char>(c));
  for (int c = 'a'; c <= 'z'; ++c) names[c] = std::string(1, static_cast<char>(c));
  for (const bool bold : {false, true}) {
    const std::string file = std::string("/usr/share/fonts/type1/urw-base35/NimbusSans-") +
                             (bold ? "Bold" : "Regular") + ".afm";
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::map<std::string, int> widths;
    const std::regex metric(R"(^C -?\d+ ; WX (\d+) ; N (\S+) ;)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, metric)) widths[m[2]] = std::stoi(m[1]);
    }
    for (int c = 32; c <= 126; ++c) {
      ASSERT_TRUE(widths.count(names[c])) << names[c];
      EXPECT_FLOAT_EQ(pdf::text_width(std::string(1, static_cast<char>(c)), 1000, bold), widths[names[c]])
          << "code " << c << (bold ? " bold" : "");
    }
    // WinAnsi's 0x80..0x9F, by their characters (the dashes, quotes and the
    // ellipsis are written as their plain forms, so they are left out here).
    const std::pair<const char*, const char*> high[] = {
        {"\u20AC", "Euro"},        {"\u201A", "quotesinglbase"}, {"\u0192", "florin"},
        {"\u201E", "quotedblbase"}, {"\u2020", "dagger"},        {"\u2021", "daggerdbl"},
        {"\u02C6", "circumflex"},   {"\u2030", "perthousand"},    {"\u0160", "Scaron"},
        {"\u2039", "guilsinglleft"}, {"\u0152", "OE"},            {"\u017D", "Zcaron"},
        {"\u2022", "bullet"},       {"\u02DC", "tilde"},          {"\u2122", "trademark"},
        {"\u0161", "scaron"},       {"\u203A", "guilsinglright"}, {"\u0153", "oe"},
        {"\u017E", "zcaron"},       {"\u0178", "Ydieresis"},
    };
    for (const auto& [text, name] : high) {
      ASSERT_TRUE(widths.count(name)) << name;
      EXPECT_FLOAT_EQ(pdf::text_width(text, 1000, bold), widths[name]) << name << (bold ? " bold" : "");
    }
  }
}

TEST(PdfWriter, RowCellsFitTheirColumns) {
  // "Hi" at 9 pt is 8.496 wide: a column of 18.496 holds it exactly.
  const float exact = pdf::text_width("Hi", 9, false) + 10;
  EXPECT_EQ(pdf::fit_text("Hi", exact - 10, false), "Hi");
  EXPECT_EQ(pdf::fit_text("Hi!", exact - 10, false), "...");  // "H..." is wider than "Hi"
  EXPECT_EQ(pdf::fit_text("Hello world", pdf::text_width("Hel...", 9, false), false), "Hel...");
  EXPECT_EQ(pdf::fit_text("Hello", 1, false), "...");
  // Cut by whole characters, never inside one.
  EXPECT_EQ(pdf::fit_text("ab\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", pdf::text_width("ab\xC3\xA9...", 9, false), false),
            "ab\xC3\xA9...");

  // Through a drawn row: a cell wider than its column less 10 pt, though
  // narrower than the column, ends in "...".
  {
    PdfDocument row(595, 842);
    const float wide = pdf::text_width("Design review", 9, false);
    pdf::table_row(row, {{"Task", wide + 5, false}}, 0, {"Design review"}, false);
    EXPECT_NE(row.current.find("Td (" + pdf::fit_text("Design review", wide - 5, false) + ") Tj"), std::string::npos)
        << row.current;
    EXPECT_NE(row.current.find("...) Tj"), std::string::npos) << row.current;
    EXPECT_EQ(row.current.find("(Design review)"), std::string::npos) << row.current;
  }

  // A figure (a right-aligned cell) too wide at 9 pt is set smaller, whole, and
  // still ends 8 pt before its column's edge; only below 6 pt is it cut.
  {
    PdfDocument row(595, 842);
    const std::string figure = "90071992547409.92";  // the most cents a double holds exactly
    const float column = pdf::text_width(figure, 7.5f, false) + 10;
    pdf::table_row(row, {{"Earned", column, true}}, 0, {figure}, false);
    const std::string x = pdf::num_2(48 + column - 8 - pdf::text_width(figure, 7.5f, false));
    EXPECT_NE(row.current.find("BT /F1 7.5 Tf 0.12 0.13 0.2 rg " + x + " 829.00 Td (" + figure + ") Tj"),
              std::string::npos)
        << row.current;
    PdfDocument narrow(595, 842);
    pdf::table_row(narrow, {{"Earned", pdf::text_width(figure, 5.5f, false) + 10, true}}, 0, {figure}, false);
    EXPECT_NE(narrow.current.find("BT /F1 6 Tf"), std::string::npos) << narrow.current;
    EXPECT_NE(narrow.current.find("...) Tj"), std::string::npos) << narrow.current;
  }

  PdfDocument doc(595, 842);
  const std::vector<PdfColumn> cols = {{"Date", 110, false}, {"Work", 80, true}};
  EXPECT_EQ(pdf::table_header(doc, cols, 206), 226);
  EXPECT_EQ(pdf::table_row(doc, cols, 226, {"Mon"}, true), 245);
  const float work_x = 48 + 110 + 80 - 8 - pdf::text_width("Work", 8.5f, true);
  EXPECT_EQ(doc.current,
            "0.96 0.96 0.99 rg 40.00 616.00 515.00 20.00 re f\n"
            "BT /F2 8.5 Tf 0.42 0.45 0.55 rg 48.00 622.50 Td (Date) Tj ET\n"
            "BT /F2 8.5 Tf 0.42 0.45 0.55 rg " + pdf::num_2(work_x) + " 622.50 Td (Work) Tj ET\n"
            "BT /F2 9 Tf 0.12 0.13 0.2 rg 48.00 603.00 Td (Mon) Tj ET\n"
            "BT /F2 9 Tf 0.12 0.13 0.2 rg 230.00 603.00 Td () Tj ET\n"
            "0.88 0.89 0.93 RG 0.4 w 40.00 597.00 m 555.00 597.00 l S\n");
}

// Two cells side by side keep the table's room between them at its
// narrowest: each cell has its column less 10 points, a right-aligned one
// ends 8 points before its column's end. Texts just wider than a cell's room
// are cut (a right-aligned one is set smaller instead); texts just narrower are drawn whole, together within a point of
// the gap; texts whose head with "..." is just wider are cut before that
// head. A room, a place or a cut one point off brings the two too close.
TEST(PdfWriter, RowCellsKeepTheGapBetweenThemAtItsNarrowest) {
  struct Case {
    bool first_right;
    bool second_right;
    float gap;
  };
  const Case cases[] = {{false, false, 10}, {false, true, 12}, {true, true, 10}, {true, false, 8}};
  enum class Text { JustWider, JustNarrower, HeadJustWider };
  constexpr float kWidths[] = {100, 90};
  const auto cell = [](Text kind, float room, bool bold) {
    using testing_support::text_of_width;
    if (kind == Text::JustWider) return text_of_width(room, room + 1, 9, bold);
    if (kind == Text::JustNarrower) return text_of_width(room - 0.5f, room, 9, bold);
    const float dots = pdf::text_width("...", 9, bold);
    const std::string head = text_of_width(room - dots, room - dots + 0.5f, 9, bold);
    return head.empty() ? head : head + "WWWWWWWW";
  };
  for (const Case& c : cases) {
    for (const bool bold : {false, true}) {
      for (const Text kind : {Text::JustWider, Text::JustNarrower, Text::HeadJustWider}) {
        SCOPED_TRACE(std::string(c.first_right ? "right" : "left") + " then " + (c.second_right ? "right" : "left") +
                     (bold ? ", bold, " : ", ") + std::to_string(static_cast<int>(kind)));
        std::vector<std::string> cells;
        for (const float width : kWidths) {
          cells.push_back(cell(kind, width - 10, bold));
          ASSERT_FALSE(cells.back().empty());
        }
        PdfDocument doc(595, 842);
        pdf::table_row(doc, {{"A", kWidths[0], c.first_right}, {"B", kWidths[1], c.second_right}}, 0, cells, bold);
        const auto boxes = testing_support::pdf_text_boxes(doc.current);
        ASSERT_EQ(boxes.size(), 2u);
        // A figure just too wide is set smaller instead; one far too wide is cut as well.
        for (size_t i = 0; i < boxes.size(); ++i) {
          const bool right = i == 0 ? c.first_right : c.second_right;
          const bool cut = right ? kind == Text::HeadJustWider : kind != Text::JustNarrower;
          EXPECT_EQ(boxes[i].text.ends_with("..."), cut) << boxes[i].text;
        }
        EXPECT_GE(testing_support::gap_between(boxes[0], boxes[1]), c.gap - 0.01f);
      }
    }
  }
}

TEST(PdfWriter, HeaderBandStrips) {
  PdfDocument doc(595, 842);
  pdf::header_band(doc, 595, 92);
  std::istringstream in(doc.current);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines[0], "0.31 0.27 0.9 rg 0.00 750.00 10.52 92.00 re f");
  // start + t x (end - start) in single precision does not land exactly on 0.02.
  EXPECT_EQ(lines[59], "0.02000001 0.71 0.83 rg 585.08 750.00 10.52 92.00 re f");
}

}  // namespace
