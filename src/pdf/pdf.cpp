/*
 * Turns drawing calls into PDF content-stream operators appended to the document's current page,
 * then packs the finished pages into a complete file. Text takes two steps: UTF-8 is decoded one
 * character at a time and mapped to single WinAnsi bytes, and those bytes are then measured with
 * the width tables and escaped into a PDF string literal. Callers give y measured downwards from
 * the top, and each operator flips it against the page height as it is written. page_break moves
 * the current stream into pages. document_write must come last, because it takes the pages and
 * numbers the file's objects from them.
 */
#include "pdf/pdf.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace pdf {
namespace {

// Advance widths of the codes 32..126 in thousandths of the font size, from
// the standard Helvetica and Helvetica-Bold metrics.
constexpr std::array<uint16_t, 95> kRegular = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
// Indexed like kRegular, by byte minus 32; bytes_width picks one of the two tables by the bold
// flag.
constexpr std::array<uint16_t, 95> kBold = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667,
    611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
    667, 611, 333, 278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556,
    278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};

// The characters WinAnsi places at 0x80..0x9F, with their advance widths in
// Helvetica and Helvetica-Bold. The codes 0x81, 0x8D, 0x8F, 0x90 and 0x9D hold none.
struct HighCode {
  char32_t c;
  uint8_t byte;
  uint16_t regular;
  uint16_t bold;
};
// Searched in both directions: by c in append_winansi to encode a character, and by byte in
// high_width to measure one. The table has 27 entries, so each lookup is a short linear scan.
constexpr HighCode kHigh[] = {
    {0x20AC, 0x80, 556, 556},  {0x201A, 0x82, 222, 278},  {0x0192, 0x83, 556, 556},  {0x201E, 0x84, 333, 500},
    {0x2026, 0x85, 1000, 1000}, {0x2020, 0x86, 556, 556},  {0x2021, 0x87, 556, 556},  {0x02C6, 0x88, 333, 333},
    {0x2030, 0x89, 1000, 1000}, {0x0160, 0x8A, 667, 667},  {0x2039, 0x8B, 333, 333},  {0x0152, 0x8C, 1000, 1000},
    {0x017D, 0x8E, 611, 611},  {0x2018, 0x91, 222, 278},  {0x2019, 0x92, 222, 278},  {0x201C, 0x93, 333, 500},
    {0x201D, 0x94, 333, 500},  {0x2022, 0x95, 350, 350},  {0x2013, 0x96, 556, 556},  {0x2014, 0x97, 1000, 1000},
    {0x02DC, 0x98, 333, 333},  {0x2122, 0x99, 1000, 1000}, {0x0161, 0x9A, 500, 556},  {0x203A, 0x9B, 333, 333},
    {0x0153, 0x9C, 944, 944},  {0x017E, 0x9E, 500, 500},  {0x0178, 0x9F, 667, 667},
};

// Width of a byte at 0x80..0x9F; 556 for the codes that hold no character.
uint16_t high_width(uint8_t byte, bool bold) {
  for (const HighCode& h : kHigh) {
    if (h.byte == byte) return bold ? h.bold : h.regular;
  }
  // The codes WinAnsi leaves empty get the same default width that bytes_width uses for bytes
  // outside both tables.
  return 556;
}

// Colours of the table helpers: the fill of the header band, the header titles and the row text;
// kRowRule is the thin line under each row.
constexpr Rgb kHeadFill{0.96f, 0.96f, 0.99f};
constexpr Rgb kHeadText{0.42f, 0.45f, 0.55f};
constexpr Rgb kRowText{0.12f, 0.13f, 0.2f};
// A figure in a table is set no smaller than this before it is cut.
constexpr float kMinFigureSize = 6;
constexpr Rgb kRowRule{0.88f, 0.89f, 0.93f};

// Decodes one UTF-8 character at i and advances i; a byte that starts no
// well-formed character stands for itself as U+FFFD.
char32_t next_char(std::string_view s, size_t& i) {
  // Reads each byte as unsigned, so comparisons with 0x80 and above hold whether char is signed or
  // not.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // need is the number of continuation bytes. lo..hi is the range allowed for the first
  // continuation byte; the lead byte narrows it to reject overlong forms, surrogates and code
  // points above U+10FFFF.
  size_t need = 0;
  char32_t v = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    v = c & 0x0F;
    // E0 followed by 80..9F would be an overlong three-byte form, and ED followed by A0..BF would
    // encode the surrogates U+D800..U+DFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    v = c & 0x07;
    // F0 followed by 80..8F would be overlong, and F4 followed by 90..BF would go past U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= need; ++k) {
    // When the input ends early, i lands exactly on the end: every earlier k was in range, so i +
    // k equals the size.
    if (i + k >= s.size()) {
      i += k;
      return 0xFFFD;
    }
    const uint8_t t = b(i + k);
    // A bad continuation byte is not consumed, and i stops on it so the next call decodes it
    // afresh. Example: E2 41 gives U+FFFD with i advanced by 1, and the next call gives 'A'.
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) {
      i += k;
      return 0xFFFD;
    }
    v = (v << 6) | (t & 0x3F);
  }
  // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and advances i by 2.
  i += need + 1;
  return v;
}

// The WinAnsi bytes of one character.
void append_winansi(std::string& out, char32_t c) {
  // These cases run before the printable check and the kHigh search, so these characters come out
  // as plain ASCII. The ellipsis becomes three bytes, so one character can widen to several.
  switch (c) {
    case 0x09F3: out += "Tk "; return;
    case 0x2014:
    case 0x2013: out += '-'; return;
    case 0x2026: out += "..."; return;
    case 0x2018:
    case 0x2019: out += '\''; return;
    case 0x201C:
    case 0x201D: out += '"'; return;
    default: break;
  }
  // U+007F..U+009F are controls: as bytes WinAnsi would show them as the euro
  // sign, dashes and the like. Those characters have codes of their own there.
  const bool printable = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
  // U+0020..U+007E and U+00A0..U+00FF have the same numbers as their WinAnsi bytes, so the code
  // point itself is the byte.
  if (printable) {
    out += static_cast<char>(static_cast<uint8_t>(c));
    return;
  }
  for (const HighCode& h : kHigh) {
    if (h.c == c) {
      out += static_cast<char>(h.byte);
      return;
    }
  }
  // Anything else, including the U+FFFD that next_char returns for malformed input, becomes '?'.
  out += '?';
}

// Summed in 64 bits: a text of several million characters must not wrap round to a narrow one.
uint64_t bytes_width(std::string_view bytes, bool bold) {
  const auto& table = bold ? kBold : kRegular;
  uint64_t sum = 0;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    // Printable ASCII is looked up in the table at b - 32, and 0x80..0x9F goes through kHigh. Any
    // other byte, such as 0xE9, counts 556.
    sum += (b >= 32 && b <= 126) ? table[b - 32] : (b >= 0x80 && b <= 0x9F) ? high_width(b, bold) : 556;
  }
  return sum;
}

// Converts to WinAnsi first, so the escaping works on single bytes rather than on UTF-8.
// Parentheses and backslash delimit a PDF string literal, so they get a backslash. Bytes from 128
// up become three-digit octal escapes, so 0xE9 is written as \351 and the content stream stays
// ASCII.
std::string escaped(std::string_view text) {
  const std::string bytes = text_winansi(text);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (ch == '(' || ch == ')' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b >= 128) {
      // Five bytes fit a backslash, three octal digits (at most 377) and the terminating NUL.
      char oct[5];
      std::snprintf(oct, sizeof oct, "\\%03o", b);
      out += oct;
    } else {
      out += ch;
    }
  }
  return out;
}

// Three components in 0..1, the operands the rg and RG operators take.
std::string colour_text(Rgb c) { return num_short(c.r) + " " + num_short(c.g) + " " + num_short(c.b); }

// Gives each column's left edge. The first starts at x = 48 and each next one at the previous edge
// plus its width, so widths 100 and 60 give 48 and 148.
std::vector<float> column_xs(const std::vector<PdfColumn>& columns) {
  std::vector<float> xs;
  float x = 48;
  for (const PdfColumn& c : columns) {
    xs.push_back(x);
    x += c.width;
  }
  return xs;
}

}  // namespace

std::string num_short(float value) {
  char buf[64];
  // Fixed format keeps exponent notation, which PDF number syntax lacks, out of the operands; with
  // no precision given, the digits are the shortest that read back to the same float.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string num_2(float value) {
  char buf[64];
  // Rounds coordinates and sizes to a hundredth of a point.
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
  return buf;
}

std::string text_winansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_winansi(out, next_char(text, i));
  return out;
}

// Measures the WinAnsi bytes, so a character mapped to several bytes (such as the ellipsis) is
// measured as drawn.
uint64_t text_units(std::string_view text, bool bold) { return bytes_width(text_winansi(text), bold); }

// Integer units are summed before the one conversion, so pieces measured separately add up
// exactly; 1000 units at 9 pt give 9 points.
float units_width(uint64_t units, float size) { return size * static_cast<float>(units) / 1000.0f; }

float text_width(std::string_view text, float size, bool bold) { return units_width(text_units(text, bold), size); }

std::string fit_text(std::string_view text, float max_width, bool bold, float size) {
  const float kSize = size;
  if (text_width(text, kSize, bold) <= max_width) return std::string(text);
  // The width of a head grows character by character, so one pass finds the cut.
  const uint64_t dots = bytes_width("...", bold);
  uint64_t sum = 0;
  size_t keep = 0;
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    bytes.clear();
    append_winansi(bytes, next_char(text, i));
    sum += bytes_width(bytes, bold);
    // Stops at the first character that, together with the dots, would overflow. keep holds the
    // byte end of the last character that fit, so the cut always falls on a UTF-8 character
    // boundary.
    if (units_width(sum + dots, kSize) > max_width) break;
    keep = i;
  }
  // If not even the first character fits, keep stays 0 and the result is only "...".
  return std::string(text.substr(0, keep)) + "...";
}

void text(PdfDocument& doc, float x, float y, float size, bool bold, Rgb colour, std::string_view content) {
  // Flips y: a baseline y points from the top sits at height - y in PDF space. Each call writes a
  // self-contained BT..ET block that selects F1 (regular) or F2 (bold), the names document_write
  // binds to the two Helvetica fonts.
  const float Y = doc.height - y;
  doc.current += "BT /" + std::string(bold ? "F2" : "F1") + " " + num_short(size) + " Tf " + colour_text(colour) +
                 " rg " + num_2(x) + " " + num_2(Y) + " Td (" + escaped(content) + ") Tj ET\n";
}

void line(PdfDocument& doc, float x1, float y1, float x2, float y2, float line_width, Rgb colour) {
  // Sets the stroke colour (RG) and width, then strokes one segment; both ends are flipped like
  // text.
  doc.current += colour_text(colour) + " RG " + num_short(line_width) + " w " + num_2(x1) + " " +
                 num_2(doc.height - y1) + " m " + num_2(x2) + " " + num_2(doc.height - y2) + " l S\n";
}

void rect(PdfDocument& doc, float x, float y, float w, float h, Rgb colour) {
  // Here y is the top edge, while PDF's re takes the bottom-left corner, so it becomes height - y
  // - h. On an 842-high page, y 10 and h 20 give 812.
  const float Y = doc.height - y - h;
  doc.current += colour_text(colour) + " rg " + num_2(x) + " " + num_2(Y) + " " + num_2(w) + " " + num_2(h) + " re f\n";
}

void page_break(PdfDocument& doc) {
  // The current page is pushed only if something was written to it. clear() is needed because a
  // moved-from string is valid but unspecified.
  if (!doc.current.empty()) {
    doc.pages.push_back(std::move(doc.current));
    doc.current.clear();
  }
  // The space marks the new page as started, so a later break or document_write keeps it as a page
  // even if nothing is drawn on it.
  doc.current += ' ';
}

void header_band(PdfDocument& doc, float width, float height) {
  constexpr Rgb from{0.31f, 0.27f, 0.90f};
  constexpr Rgb to{0.02f, 0.71f, 0.83f};
  // Draws 60 vertical strips, each coloured by linear interpolation from `from` (t = 0) to `to` (t
  // = 1 at strip 59). Each strip is 0.6 pt wider than its share, so neighbours overlap.
  for (int i = 0; i < 60; ++i) {
    const float t = static_cast<float>(i) / 59.0f;
    const Rgb c{from.r + t * (to.r - from.r), from.g + t * (to.g - from.g), from.b + t * (to.b - from.b)};
    rect(doc, width * static_cast<float>(i) / 60.0f, 0, width / 60.0f + 0.6f, height, c);
  }
}

float table_header(PdfDocument& doc, const std::vector<PdfColumn>& columns, float y) {
  // The band runs from x 40 to width - 40 and is 20 pt tall. Titles are bold 8.5 pt; right-aligned
  // ones end 8 pt before the column's right edge. The returned y is just below the band.
  rect(doc, 40, y, doc.width - 80, 20, kHeadFill);
  const std::vector<float> xs = column_xs(columns);
  for (size_t i = 0; i < columns.size(); ++i) {
    const PdfColumn& c = columns[i];
    const float x = c.right ? xs[i] + c.width - 8 - text_width(c.title, 8.5f, true) : xs[i];
    text(doc, x, y + 13.5f, 8.5f, true, kHeadText, c.title);
  }
  return y + 20;
}

float table_row(PdfDocument& doc, const std::vector<PdfColumn>& columns, float y,
                const std::vector<std::string>& cells, bool bold) {
  const std::vector<float> xs = column_xs(columns);
  for (size_t i = 0; i < columns.size(); ++i) {
    const PdfColumn& c = columns[i];
    // Missing cells print as empty, and cells beyond the last column are ignored.
    const std::string cell = i < cells.size() ? cells[i] : std::string();
    // A figure (a right-aligned cell) is set smaller before it is cut: a
    // number cut short reads as another number.
    float size = 9;
    while (c.right && size > kMinFigureSize && text_width(cell, size, bold) > c.width - 10) size -= 0.25f;
    // Gets the final size, so any cut is measured at the size actually drawn.
    const std::string shown = fit_text(cell, c.width - 10, bold, size);
    // Alignment is measured on the shown text, which may have been cut, so the "..." also ends 8
    // pt inside the right edge.
    const float x = c.right ? xs[i] + c.width - 8 - text_width(shown, size, bold) : xs[i];
    text(doc, x, y + 13, size, bold, kRowText, shown);
  }
  // The rule under the row sits at y + 19, which is also the returned row bottom.
  line(doc, 40, y + 19, doc.width - 40, y + 19, 0.4f, kRowRule);
  return y + 19;
}

std::string document_write(PdfDocument&& doc) {
  if (!doc.current.empty()) doc.pages.push_back(std::move(doc.current));
  // An empty document still gets one page with an empty stream, so the page tree is never empty.
  if (doc.pages.empty()) doc.pages.emplace_back();
  const size_t n_pages = doc.pages.size();
  // Objects 1 to 4 are the catalog, the page tree and the two fonts; page i is object 5 + 2i and
  // its content stream is 6 + 2i. Two pages give objects 5 to 8, so n_objects is 8.
  const size_t n_objects = 4 + 2 * n_pages;

  std::string kids;
  for (size_t i = 0; i < n_pages; ++i) {
    if (i > 0) kids += ' ';
    kids += std::to_string(5 + 2 * i) + " 0 R";
  }
  size_t content_bytes = 0;
  for (const auto& p : doc.pages) content_bytes += p.size();

  std::string out;
  out.reserve(content_bytes + 400 + n_pages * 260);
  out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  offsets.reserve(n_objects);
  // Records each object's byte offset before writing it. The xref table lists offsets in object
  // order, which the order of the writes below keeps.
  const auto object = [&](size_t number, std::string_view body) {
    offsets.push_back(out.size());
    out += std::to_string(number);
    out += " 0 obj\n";
    out += body;
    out += "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n_pages) + " >>");
  object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  const std::string box = "[0 0 " + num_short(doc.width) + " " + num_short(doc.height) + "]";
  for (size_t i = 0; i < n_pages; ++i) {
    object(5 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox " + box +
                          " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " + std::to_string(6 + 2 * i) +
                          " 0 R >>");
    const std::string& content = doc.pages[i];
    offsets.push_back(out.size());
    // /Length is the byte count of the content, which is stored as it is, uncompressed.
    out += std::to_string(6 + 2 * i) + " 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n";
    out += content;
    out += "\nendstream\nendobj\n";
  }
  const size_t xref = out.size();
  // The xref starts at object 0, the head of the free list, so it has n_objects + 1 entries; each
  // entry is 20 bytes including the space before the newline.
  out += "xref\n0 " + std::to_string(n_objects + 1) + "\n0000000000 65535 f \n";
  for (const size_t off : offsets) {
    char entry[32];
    // Offsets are zero-padded to ten digits, as xref entries require.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(n_objects + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  // The caller's document is left with no pages.
  doc.pages.clear();
  return out;
}

}  // namespace pdf
