// A small PDF 1.4 writer: text in the two standard Helvetica fonts (WinAnsi),
// lines and filled rectangles on fixed-size pages, simple tables, and the bytes
// of the file. No font files and no compression: each page is one plain
// content stream. Coordinates are points from the top-left corner, y downwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

struct Rgb {
  float r = 0;
  float g = 0;
  float b = 0;
};

struct PdfDocument {
  PdfDocument(float w, float h) : width(w), height(h) {}
  std::vector<std::string> pages;  // finished content streams, in page order
  std::string current;             // the page being drawn
  float width;
  float height;
};

struct PdfColumn {
  std::string title;
  float width = 0;
  bool right = false;
};

// The text as WinAnsi bytes: a few typographic characters replaced by plain
// ones, U+00A0..U+00FF and printable ASCII kept, the euro sign and the other
// characters WinAnsi holds at 0x80..0x9F at their codes, everything else "?".
std::string text_winansi(std::string_view text);

// Estimated width in points of the text at the size, in Helvetica or Helvetica-Bold.
float text_width(std::string_view text, float size, bool bold);
// The same width in thousandths of the font size, and those back to points at a size: a
// text measured in pieces adds up to exactly the width of the whole.
uint64_t text_units(std::string_view text, bool bold);
float units_width(uint64_t units, float size);

// The longest head of the text that, followed by "...", fits into max_width at
// the size (9 pt, the tables' size, unless given): the text whole when it
// fits, else the cut text with "...", else "...".
std::string fit_text(std::string_view text, float max_width, bool bold, float size = 9);

// One line of text broken into lines no wider than max_width at the size: at
// spaces, and between characters inside a word wider than a line. A line that
// fits is kept whole. At most max_lines lines are made, and the text after them
// is never measured; each character is measured at most twice (whole line,
// word beside the line before, word on a line of its own), so the cost grows
// with the text, never with its square. `measured` counts the bytes measured.
struct Wrapped {
  std::vector<std::string> lines;
  size_t measured = 0;
};
Wrapped wrap_line(std::string_view line, float max_width, float size, bool bold, size_t max_lines);

void text(PdfDocument& doc, float x, float y, float size, bool bold, Rgb colour, std::string_view text);
void line(PdfDocument& doc, float x1, float y1, float x2, float y2, float line_width, Rgb colour);
void rect(PdfDocument& doc, float x, float y, float w, float h, Rgb colour);
void page_break(PdfDocument& doc);
void header_band(PdfDocument& doc, float width, float height);
float table_header(PdfDocument& doc, const std::vector<PdfColumn>& columns, float y);
// A row of 9 pt cells, each inside its column: a text is cut with "...", a
// right-aligned figure set smaller first (down to 6 pt).
float table_row(PdfDocument& doc, const std::vector<PdfColumn>& columns, float y,
                const std::vector<std::string>& cells, bool bold);

// The bytes of the whole file; the document's pages are taken.
std::string document_write(PdfDocument&& doc);

// Number texts of the operators: the shortest decimal that reads back to the
// same single-precision value, and fixed two decimals.
std::string num_short(float value);
std::string num_2(float value);

}  // namespace pdf
