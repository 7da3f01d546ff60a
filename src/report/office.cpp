// The tabular exports: CSV text, and Excel and Word files as ZIP packages of
// hand-written Office Open XML parts (Transitional namespaces).
#include <iterator>
#include <memory>

#include "archive/zip.h"
#include "db/query.h"
#include "report/report.h"
#include "util/clock.h"
#include "util/identity.h"
#include "util/money.h"
#include "util/settings/settings.h"

namespace report {
namespace {

// Every part begins with this XML declaration; the namespaces below are shared by the package,
// workbook, sheet and Word parts built further down.
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kRelsType = "application/vnd.openxmlformats-package.relationships+xml";
constexpr const char* kPkgRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kOfficeDoc =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kDocRels =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kSheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kWordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// One package part: its path inside the ZIP and its full text. zip_bytes only lends views of it,
// so the entries must stay alive until the ZIP is built.
struct Entry {
  std::string name;
  std::string data;
};

// The fastest Deflate level: the parts are repetitive markup, so it still
// packs them nearly as small, at a fraction of the slower levels' time.
constexpr int kDeflateLevel = 1;

// The package of the parts in order.
util::Result<std::string> zip_bytes(const std::vector<Entry>& entries) {
  // The views point into the entries' strings rather than copying them, which is safe because
  // zip_build runs before this function returns.
  std::vector<archive::ZipEntry> views;
  views.reserve(entries.size());
  for (const Entry& e : entries) views.emplace_back(e.name, std::string_view(e.data));
  // Parts go in the order given; an error from the ZIP builder is passed on unchanged as this
  // function's error.
  auto zip = archive::zip_build(views, kDeflateLevel);
  if (!zip) return util::Error{zip.error()};
  return std::string(zip->begin(), zip->end());
}

// Builds [Content_Types].xml: .rels and .xml parts get default types, and `overrides` (joined
// override_part strings) give each main part its specific type.
std::string content_types(const std::string& overrides) {
  return std::string(kXmlHead) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"" +
         kRelsType +
         "\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
         overrides + "</Types>";
}

// Part names here are absolute, with a leading slash, as content-type overrides require.
std::string override_part(const char* part, const char* type) {
  return std::string("<Override PartName=\"") + part + "\" ContentType=\"" + type + "\"/>";
}

// The package-level relationships part: one relationship, rId1, from the package root to the main
// part; the target is relative, so it has no leading slash.
std::string package_rels(const char* target) {
  return std::string(kXmlHead) + "<Relationships xmlns=\"" + kPkgRels +
         "\"><Relationship Id=\"rId1\" Type=\"" + kOfficeDoc + "\" Target=\"" + target +
         "\"/></Relationships>";
}

// Column letters of a 1-based column number: A..Z, AA, AB, ...
std::string column_letters(size_t n) {
  // Bijective base 26 with no zero digit, so each step subtracts one. Example: 28 gives (27 % 26)
  // = B, then n = 1 gives A in front, so "AB". 0 gives an empty string.
  std::string s;
  while (n > 0) {
    s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return s;
}

// Data rows get indexes 1.. after the header at 0, so they land on sheet rows 2..; the reserve is
// a size guess of about 400 bytes per row, and growing past it only costs reallocations.
std::string sheet_xml(const std::vector<ExportRow>& rows) {
  std::string sheet;
  sheet.reserve(400 * (rows.size() + 1) + 1024);
  sheet += kXmlHead;
  sheet += std::string("<worksheet xmlns=\"") + kSheetMain + "\" xmlns:r=\"" + kDocRels + "\">";
  // The frozen pane keeps row 1, the headers, in view while scrolling. The column widths cover
  // eleven columns, matching the numeric indexes 5 and 10 used in xlsx_row.
  sheet +=
      "<sheetViews><sheetView workbookViewId=\"0\">"
      "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
      "</sheetView></sheetViews>"
      "<cols><col min=\"1\" max=\"1\" width=\"12\" customWidth=\"1\"/>"
      "<col min=\"2\" max=\"6\" width=\"10\" customWidth=\"1\"/>"
      "<col min=\"7\" max=\"9\" width=\"22\" customWidth=\"1\"/>"
      "<col min=\"10\" max=\"10\" width=\"36\" customWidth=\"1\"/>"
      "<col min=\"11\" max=\"11\" width=\"10\" customWidth=\"1\"/></cols><sheetData>";
  xlsx_row(sheet, 0, export_headers(), true);
  for (size_t i = 0; i < rows.size(); ++i) xlsx_row(sheet, i + 1, export_cells(rows[i]), false);
  sheet += "</sheetData></worksheet>";
  return sheet;
}

// The cellXfs order fixes the s= indexes used by xlsx_row: 0 is plain, 1 is the header (bold white
// font 1 on solid fill 2), 2 shows numbers with format 164, "0.00". Fills 0 and 1 are the two
// SpreadsheetML reserves.
constexpr const char* kStyles =
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor "
    "rgb=\"FF4F46E5\"/></patternFill></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
    "borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
    "applyFill=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";

// A Word paragraph of one run.
void word_paragraph(std::string& out, bool bold, const char* colour, int size,
                    const std::string& text) {
  // w:sz is in half-points, so 36 is an 18 pt title. The text is escaped, and xml:space="preserve"
  // keeps its leading and trailing spaces.
  out += "<w:p><w:r><w:rPr>";
  if (bold) out += "<w:b/>";
  out += std::string("<w:color w:val=\"") + colour + "\"/><w:sz w:val=\"" + std::to_string(size) +
         "\"/></w:rPr><w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r></w:p>";
}

// The nine columns the Word table shows: Hours and Client are left out.
constexpr size_t kWordColumns[] = {0, 1, 2, 3, 4, 6, 8, 9, 10};
// Their widths in twentieths of a point, filling the 15038 between the
// landscape page's margins: the note widest, project and task next, the
// short fixed-form cells just wide enough for their text at 9 pt.
constexpr int kWordWidths[] = {1300, 800, 750, 750, 1100, 2300, 2300, 4688, 1050};
// 16838 page width minus two 900 margins is 15038, the sum of these widths. The assert stops a
// column from being added without a width, or the reverse.
static_assert(std::size(kWordColumns) == std::size(kWordWidths));

// Every table needs its grid: without one strict readers refuse the file,
// and the others share the width out equally, whatever the cells hold.
void word_table_grid(std::string& out) {
  // One gridCol per shown column, in the same order as kWordColumns.
  out += "<w:tblGrid>";
  for (const int w : kWordWidths) out += "<w:gridCol w:w=\"" + std::to_string(w) + "\"/>";
  out += "</w:tblGrid>";
}

// Header cells are shaded in the accent colour with bold white text; every cell is set at 18
// half-points, which is 9 pt.
void word_table_row(std::string& out, const std::vector<std::string>& cells, bool header) {
  out += "<w:tr>";
  for (const size_t i : kWordColumns) {
    out +=
        header
            ? "<w:tc><w:tcPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"4F46E5\"/></w:tcPr>"
            : "<w:tc><w:tcPr/>";
    out += "<w:p><w:r><w:rPr>";
    if (header) out += "<w:b/><w:color w:val=\"FFFFFF\"/>";
    out += "<w:sz w:val=\"18\"/></w:rPr><w:t xml:space=\"preserve\">";
    xml_escape_into(out, cells[i]);
    out += "</w:t></w:r></w:p></w:tc>";
  }
  out += "</w:tr>";
}

std::string document_xml(const std::vector<ExportRow>& rows, const std::string& title) {
  // For the summary line, rows of kind "work" count as work and every other kind as breaks; rows
  // with no earned figure add 0 cents.
  int64_t work = 0;
  int64_t other = 0;
  int64_t earned = 0;
  for (const ExportRow& r : rows) {
    (r.kind == "work" ? work : other) += r.secs;
    earned += r.earned_cents.value_or(0);
  }
  // The currency comes from the settings as they are at the time of the call, not from the rows.
  const util::Settings settings = util::settings_get();
  std::string out;
  out.reserve(600 * (rows.size() + 1) + 2048);
  out += kXmlHead;
  out += std::string("<w:document xmlns:w=\"") + kWordMain + "\"><w:body>";
  word_paragraph(out, true, "4F46E5", 36, title);
  word_paragraph(out, false, "555B6E", 20,
                 "Work " + util::duration_text(work) + " \u00B7 Breaks " +
                     util::duration_text(other) + " \u00B7 Earned " + util::cents_text(earned) +
                     " " + settings.currency);
  // Table width 5000 with type pct is measured in fiftieths of a percent, so the table spans the
  // full text width.
  out +=
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"5000\" "
      "w:type=\"pct\"/><w:tblBorders>"
      "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"E2E4EE\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"E2E4EE\"/>"
      "</w:tblBorders></w:tblPr>";
  word_table_grid(out);
  word_table_row(out, export_headers(), true);
  for (const ExportRow& r : rows) word_table_row(out, export_cells(r), false);
  out += "</w:tbl>";
  word_paragraph(out, false, "98A1B1", 16,
                 std::string("Made with ") + util::kAppName + " \u00B7 by " + util::kDeveloper);
  // The section properties close the body: 16838 by 11906 twentieths of a point is A4 turned to
  // landscape, with 900 margins on every side.
  out +=
      "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
      "<w:pgMar w:top=\"900\" w:right=\"900\" w:bottom=\"900\" w:left=\"900\" w:header=\"400\" "
      "w:footer=\"400\" "
      "w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
  return out;
}

// A cell needs quotes only when it holds a comma, a quote, a line feed or a carriage return; any
// other cell is written bare.
bool csv_quoted(const std::string& cell) {
  return cell.find_first_of(",\"\n\r") != std::string::npos;
}

void csv_line(std::string& out, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& c = cells[i];
    if (!csv_quoted(c)) {
      out += c;
      continue;
    }
    // Inside quotes each quote is doubled: a"b becomes "a""b".
    out += '"';
    for (const char ch : c) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  // Each record ends with a line feed alone, including the last one.
  out += '\n';
}

}  // namespace

void xlsx_row(std::string& sheet, size_t index, const std::vector<std::string>& cells,
              bool header) {
  // `index` is 0-based and sheet rows are 1-based. For example, index 2 and cell 10 give reference
  // "K3".
  const std::string n = std::to_string(index + 1);
  sheet += "<row r=\"";
  sheet += n;
  sheet += "\">";
  for (size_t i = 0; i < cells.size(); ++i) {
    sheet += "<c r=\"";
    sheet += column_letters(i + 1);
    sheet += n;
    // Non-empty data cells 5 and 10 are written as numbers in style 2, raw inside <v>, so their
    // text must already be a plain number. An empty one falls through to an empty text cell.
    if (!header && (i == 5 || i == 10) && !cells[i].empty()) {
      sheet += "\" s=\"2\"><v>";
      sheet += cells[i];
      sheet += "</v></c>";
    } else {
      // Every other cell is an escaped inline string, which avoids a shared-strings part; headers
      // take style 1.
      sheet += header ? "\" t=\"inlineStr\" s=\"1\"><is><t>" : "\" t=\"inlineStr\"><is><t>";
      xml_escape_into(sheet, cells[i]);
      sheet += "</t></is></c>";
    }
  }
  sheet += "</row>";
}

std::string csv_bytes(const std::vector<ExportRow>& rows) {
  // Starts with the UTF-8 byte order mark so spreadsheet programs read the text as UTF-8; the
  // reserve assumes about 120 bytes per line.
  std::string out = "\xEF\xBB\xBF";
  out.reserve(120 * (rows.size() + 1));
  csv_line(out, export_headers());
  for (const ExportRow& r : rows) csv_line(out, export_cells(r));
  return out;
}

util::Result<std::string> xlsx_bytes(const std::vector<ExportRow>& rows) {
  const std::string xl = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::vector<Entry> entries;
  entries.push_back(
      {"[Content_Types].xml",
       content_types(override_part("/xl/workbook.xml", (xl + "sheet.main+xml").c_str()) +
                     override_part("/xl/worksheets/sheet1.xml", (xl + "worksheet+xml").c_str()) +
                     override_part("/xl/styles.xml", (xl + "styles+xml").c_str()))});
  entries.push_back({"_rels/.rels", package_rels("xl/workbook.xml")});
  // The sheet's r:id="rId1" must match the worksheet relationship declared in the next part, and
  // rId2 links the styles that give s="1" and s="2" their meaning.
  entries.push_back(
      {"xl/workbook.xml", std::string(kXmlHead) + "<workbook xmlns=\"" + kSheetMain +
                              "\" xmlns:r=\"" + kDocRels +
                              "\"><sheets><sheet name=\"Sessions\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"});
  entries.push_back(
      {"xl/_rels/workbook.xml.rels",
       std::string(kXmlHead) + "<Relationships xmlns=\"" + kPkgRels +
           "\"><Relationship Id=\"rId1\" Type=\"" + kDocRels +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           kDocRels + "/styles\" Target=\"styles.xml\"/></Relationships>"});
  entries.push_back({"xl/styles.xml", std::string(kXmlHead) + "<styleSheet xmlns=\"" + kSheetMain +
                                          "\">" + kStyles + "</styleSheet>"});
  entries.push_back({"xl/worksheets/sheet1.xml", sheet_xml(rows)});
  return zip_bytes(entries);
}

// A Word package of three parts: the content types, the root relationship and the document itself.
util::Result<std::string> docx_bytes(const std::vector<ExportRow>& rows, const std::string& title) {
  std::vector<Entry> entries;
  entries.push_back(
      {"[Content_Types].xml",
       content_types(override_part(
           "/word/document.xml",
           "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"))});
  entries.push_back({"_rels/.rels", package_rels("word/document.xml")});
  entries.push_back({"word/document.xml", document_xml(rows, title)});
  return zip_bytes(entries);
}

std::optional<std::string> export_refusal(const std::string& kind, const std::string& from,
                                          const std::string& to,
                                          std::optional<int64_t> project_id) {
  const DayRange range = day_range(from, to);
  // A period that is refused ends the check first; the pdf kind passes true here, so its period
  // rule may differ from the tabular kinds'.
  if (const auto refusal = period_refusal(range, kind == "pdf")) return refusal;
  if (kind == "pdf") {
    // The summary's own reads come after the file is chosen; a database that
    // cannot be read at all is told before.
    const auto sessions = db::query_i64_checked(
        "SELECT COUNT(*) FROM sessions WHERE start >= ?1 AND start < ?2",
        {util::day_bounds(range.from).first, util::day_bounds(range.to).second});
    if (!sessions) return sessions.error();
    return std::nullopt;
  }
  // Unknown kinds get no refusal here; export_write is the one that reports them.
  if (kind != "xlsx" && kind != "docx" && kind != "csv") return std::nullopt;
  const auto rows = export_rows(range.from, range.to, project_id);
  if (!rows) return rows.error();
  return unbillable_refusal(*rows);
}

util::Result<void> export_write(const std::string& kind, const std::string& from,
                                const std::string& to, std::optional<int64_t> project_id,
                                const std::string& path) {
  // The kind is checked before the period, so an unknown format is reported even for a reversed
  // period.
  const bool tabular = kind == "xlsx" || kind == "docx" || kind == "csv";
  if (!tabular && kind != "pdf") return util::Error{"unknown format"};
  const DayRange range = day_range(from, to);
  if (const auto refusal = period_refusal(range, kind == "pdf")) return util::Error{*refusal};
  util::Result<void> written;
  if (kind == "pdf") {
    // summary_pdf writes the file at `path` itself; only its error is kept.
    if (auto made = summary_pdf(path, range.from, range.to, "Work report"); !made)
      written = util::Error{made.error()};
  } else {
    // The rows are read again here rather than taken from export_refusal, so the unbillable check
    // below runs on the rows that are actually written.
    const auto read = export_rows(range.from, range.to, project_id);
    if (!read) return util::Error{read.error()};
    const std::vector<ExportRow>& rows = *read;
    if (const auto refusal = unbillable_refusal(rows)) return util::Error{*refusal};
    util::Result<std::string> bytes = std::string();
    if (kind == "csv") {
      bytes = csv_bytes(rows);
    } else if (kind == "xlsx") {
      bytes = xlsx_bytes(rows);
    } else {
      // A single-day period shows its date once; a longer one shows both ends.
      const std::string title = range.from == range.to
                                    ? "Work report \u00B7 " + range.from
                                    : "Work report \u00B7 " + range.from + " to " + range.to;
      bytes = docx_bytes(rows, title);
    }
    if (!bytes) return util::Error{bytes.error()};
    // The file is written only after the bytes are built in full, so a failure to build leaves
    // `path` untouched.
    if (auto replaced = file_replace(path, *bytes); !replaced)
      written = util::Error{replaced.error()};
  }
  return written;
}

}  // namespace report
