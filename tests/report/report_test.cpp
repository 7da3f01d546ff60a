// The report writers over a small database: rows and cells, CSV, the Office
// packages (checked by Python's zipfile and xmllint), the two PDFs (checked by
// qpdf and pdftotext), the scheduled job, and safe replacement of files.
#include "report/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

#include "app/file_tasks.h"
#include "db/query.h"
#include "stats/fixture.h"
#include "support/child.h"
#include "support/command.h"
#include "support/must.h"
#include "support/pdf_text.h"
#include "support/temp_dir.h"
#include "util/money.h"
#include "util/settings/settings.h"

namespace {

using nlohmann::json;
using testing_support::command_output;
using testing_support::must;
using testing_support::read_text;
using testing_support::write_text;
namespace fs = std::filesystem;

// Text that every writer must survive: quotes, commas, line breaks, markup,
// U+FFFF, Bangla and an emoji.
const std::string kNasty =
    "say \"hi\", <b>&</b>\nline2\r\xEF\xBF\xBF \xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82 "
    "\xF0\x9F\x98\x80";

// Runs pdftotext in layout mode, which keeps the columns of a line together as they were placed.
// The "-" sends the text to standard output, where command_output captures it. The path is wrapped
// in single quotes so that spaces reach the shell as one argument.
std::string pdftotext(const fs::path& file) {
  return command_output("pdftotext -layout '" + file.string() + "' -");
}

// Passes only when qpdf's check prints its line for a file without syntax or stream errors and
// prints no warning anywhere. A file that qpdf can repair silently still fails here.
void expect_qpdf_clean(const fs::path& file) {
  const std::string out = command_output("qpdf --check '" + file.string() + "'");
  EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

// Each test gets a fresh store, a temporary output folder, UTC as the zone, and one project at
// rate 50 holding one task named Design.
class Reports : public ::testing::Test {
 protected:
  // The clock is fixed at Monday 2024-06-10 12:00. That moment ends running sessions, stands in
  // for any empty or unreadable date, picks the scheduled period, and is printed as the invoice
  // and footer date.
  Reports() {
    store_.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00")));
    must(db::execute(
        "INSERT INTO tasks(uid, name, project_id, created) VALUES ('t', 'Design', ?1, 0)",
        {acme_}));
  }
  // Only one task named Design exists in the fixture, so the query has one answer.
  int64_t task_id() { return db::query_i64("SELECT id FROM tasks WHERE name = 'Design'"); }
  // Sets the free-text note of one session. The writers must quote or escape that text.
  void note(int64_t session, const std::string& text) {
    must(db::execute("UPDATE sessions SET note = ?2 WHERE id = ?1", {session, text}));
  }
  // Every file a test writes lands in the temporary folder, so nothing outlives the test.
  fs::path file(const std::string& name) { return out_.path() / name; }

  // With UTC in force, the clock times in rows and PDFs read exactly as the times given to
  // fixture::at.
  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  testing_support::TempDir out_;
  // Members are built in declaration order, so this project is made only after store_ exists. Its
  // 50 an hour gives the 50.00 and 75.00 figures below.
  int64_t acme_ = fixture::project("Acme site", 50);
};

// Rows are chosen by when a session starts, and each chosen session counts at its full length. A
// session that started before the range stays out even if it ends inside it.
TEST_F(Reports, RowsTakeSessionsByTheirStartAndCountThemWhole) {
  // It ends at 01:00 inside the range, but it starts the day before, so no row takes it.
  fixture::session("work", fixture::at("2024-06-02 23:00"), fixture::at("2024-06-03 01:00"),
                   acme_);  // before
  const int64_t a = fixture::session("work", fixture::at("2024-06-03 09:00"),
                                     fixture::at("2024-06-03 10:30"), acme_);
  must(db::execute("UPDATE sessions SET task_id = ?2 WHERE id = ?1", {a, task_id()}));
  fixture::session("break", fixture::at("2024-06-03 10:30"), fixture::at("2024-06-03 10:45"));
  fixture::session("work", fixture::at("2024-06-04 23:30"),
                   fixture::at("2024-06-05 01:00"));  // runs past the range
  fixture::session("work", fixture::at("2024-06-10 11:00"), std::nullopt, acme_);  // running
  // The cells follow the CSV header order: Date, Type, Start, End, Duration, Hours, Project,
  // Client, Task, Note, Earned. The 1 h 30 m session at 50 gives 1.50 × 50 = 75.00.
  const auto rows = must(report::export_rows("2024-06-03", "2024-06-04", std::nullopt));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(report::export_cells(rows[0]),
            (std::vector<std::string>{"2024-06-03", "Work", "09:00", "10:30", "1:30", "1.50",
                                      "Acme site", "ACME", "Design", "", "75.00"}));
  // A break has no project, task or money, so its last five cells are empty. 15 minutes is 0.25
  // hours.
  EXPECT_EQ(report::export_cells(rows[1]),
            (std::vector<std::string>{"2024-06-03", "Break", "10:30", "10:45", "0:15", "0.25", "",
                                      "", "", "", ""}));
  // 23:30 to 01:00 is 90 minutes, 5400 s, counted whole although it runs past the range. It has no
  // project, so it earns 0 cents.
  EXPECT_EQ(rows[2].secs, 5400) << "counted whole past midnight";
  EXPECT_EQ(rows[2].earned_cents, 0);

  // The running session started at 11:00 and is ended by the fixed clock at 12:00, giving 3600 s.
  const auto running = must(report::export_rows("2024-06-10", "2024-06-10", std::nullopt));
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].end_text, "12:00");
  EXPECT_EQ(running[0].secs, 3600);

  // Filtered by the project, only the 09:00 session is left. The overnight one has no project.
  EXPECT_EQ(must(report::export_rows("2024-06-03", "2024-06-04", acme_)).size(), 1u);
  // A project id that matches nothing gives an empty list, not an error.
  EXPECT_TRUE(must(report::export_rows("2024-06-03", "2024-06-04", 999)).empty());
  // At this level a reversed range is just empty. The writers are the ones that refuse it, as
  // shown further down.
  EXPECT_TRUE(must(report::export_rows("2024-06-04", "2024-06-03", std::nullopt)).empty())
      << "from after to";
  // No date: today.
  EXPECT_EQ(must(report::export_rows("", "nonsense", std::nullopt)).size(), 1u);
}

// Covers &, <, > and double quotes becoming entities while the apostrophe stays. Tab and line feed
// are kept, but carriage return and other control bytes are dropped. U+FFFE and U+FFFF are
// dropped, while U+FFFD and valid multibyte text pass. A byte that is not valid UTF-8 becomes
// U+FFFD.
TEST_F(Reports, XmlEscape) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
      {"tab\there\nnext\rcr\x01\x1F", "tab\there\nnextcr"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD",
       "xyz\xEF\xBF\xBD"},  // U+FFFE, U+FFFF dropped; U+FFFD kept
      {"\xE0\xA6\xAC \xF0\x9F\x98\x80", "\xE0\xA6\xAC \xF0\x9F\x98\x80"},
      {"bad\xFFutf", "bad\xEF\xBF\xBDutf"},
  };
  // The input is printed with a failure, so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(report::xml_escape(c.in), c.out) << c.in;
}

// A field is quoted when it holds a comma, a double quote, a carriage return or a line feed, and
// inner quotes are doubled. Rows end with a bare line feed. The file starts with the UTF-8 byte
// order mark.
TEST_F(Reports, CsvQuotesWhatNeedsIt) {
  const int64_t s = fixture::session("work", fixture::at("2024-06-03 09:00"),
                                     fixture::at("2024-06-03 10:00"), acme_);
  note(s, "fix, \"quoted\" word");
  const int64_t b =
      fixture::session("break", fixture::at("2024-06-03 10:00"), fixture::at("2024-06-03 10:10"));
  note(b, "lone\rreturn");
  const int64_t c =
      fixture::session("work", fixture::at("2024-06-03 11:00"), fixture::at("2024-06-03 11:10"));
  note(c, "two\nlines");
  // Ten minutes is 600/3600 = 0.1666… hours, printed as 0.17. The sessions without a project have
  // an empty Earned field.
  const std::string csv =
      report::csv_bytes(must(report::export_rows("2024-06-03", "2024-06-03", std::nullopt)));
  EXPECT_EQ(
      csv,
      "\xEF\xBB\xBF"
      "Date,Type,Start,End,Duration,Hours,Project,Client,Task,Note,Earned\n"
      "2024-06-03,Work,09:00,10:00,1:00,1.00,Acme site,ACME,,\"fix, \"\"quoted\"\" word\",50.00\n"
      "2024-06-03,Break,10:00,10:10,0:10,0.17,,,,\"lone\rreturn\",\n"
      "2024-06-03,Work,11:00,11:10,0:10,0.17,,,,\"two\nlines\",\n");
}

// Money goes through the one rule of money (its full table is the money
// test's): an exact half cent up, and a rate with more places than cents
// taken as stored. The rate is shown with two decimals by the same rule.
struct MoneyCase {
  // Used as the project's name, and as the text searched for in the invoice.
  const char* name;
  // Stored as the project's hourly rate exactly as given. This matters for 0.285, whose third
  // decimal is not cut before billing.
  double rate;
  // 4140 s is 1.15 h, and 1.15 × 22.50 = 25.875, which a half cent up makes 25.88.
  int64_t secs;
  // The amount as printed in the Earned cell and on the invoice line.
  const char* amount;
  // The rate with two decimals: 0.285 becomes 0.29 by the half-up rule. Billing at 0.29 would make
  // 20 h cost 5.80 rather than 5.70.
  const char* rate_shown;
};
// The two amounts add to 25.88 + 5.70 = 31.58, the total that the Word summary and the invoice
// must show.
const MoneyCase kMoneyCases[] = {
    {"1 h 09 m at 22.50", 22.50, 4140, "25.88", "22.50"},
    {"20 h at 0.285", 0.285, 72000, "5.70", "0.29"},
};

// Each case's session on a day of its own in May 2024.
void money_sessions() {
  // May 1 for the first case and May 2 for the second, so each row is on its own date and the rows
  // come back in this order.
  int day = 1;
  for (const MoneyCase& c : kMoneyCases) {
    // "2024-05-DD 09:00" is 16 characters plus the terminator, well inside 32.
    char date[32];
    std::snprintf(date, sizeof date, "2024-05-%02d 09:00", day++);
    const int64_t start = fixture::at(date);
    // Each case gets a project of its own, named after the case and at its rate. This keeps its
    // line apart on the invoice.
    fixture::session("work", start, start + c.secs, fixture::project(c.name, c.rate));
  }
}

// Both export rows and the Word total must hold the cents of the table above.
TEST_F(Reports, ExportedMoneyIsExactToTheCent) {
  money_sessions();
  const auto rows = must(report::export_rows("2024-05-01", "2024-05-31", std::nullopt));
  ASSERT_EQ(rows.size(), std::size(kMoneyCases));
  for (size_t i = 0; i < rows.size(); ++i) {
    // An amount of 0.00 would be expected as an empty cell, the way a row without earnings prints.
    const std::string want =
        std::string(kMoneyCases[i].amount) == "0.00" ? "" : kMoneyCases[i].amount;
    // Index 10 is Earned, the eleventh of the cells.
    EXPECT_EQ(report::export_cells(rows[i])[10], want) << kMoneyCases[i].name;
  }
  // The Word summary adds the cents of the rows.
  ASSERT_TRUE(report::export_write("docx", "2024-05-01", "2024-05-31", std::nullopt,
                                   file("m.docx").string()));
  // Python's zipfile reads the main part of the Word package and prints it, so the test can search
  // the raw XML.
  const std::string xml = command_output(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "sys.stdout.write(z.read('word/document.xml').decode())\" '" +
      file("m.docx").string() + "'");
  // 25.88 + 5.70: the total adds the rows' cents. It does not bill the summed hours again.
  EXPECT_NE(xml.find("Earned 31.58 $"), std::string::npos);
}

// xlsx_row appends one row to the string it is given, which is why sheet is cleared before each
// fresh check. Its row index starts at 0, so index 1 is row 2.
TEST_F(Reports, XlsxRowCellsAndColumnLetters) {
  std::string sheet;
  // 28 cells reach past Z. Index 25 is Z, 26 is AA and 27 is AB, checking the two-letter column
  // names.
  std::vector<std::string> cells(28, "x");
  cells[5] = "1.50";
  cells[10] = "";
  // Not a header row, so text cells are inline strings without the header style s="1".
  report::xlsx_row(sheet, 1, cells, false);
  EXPECT_NE(sheet.find("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c>"),
            std::string::npos);
  // Hours (F) is a number cell with style 2 rather than text.
  EXPECT_NE(sheet.find("<c r=\"F2\" s=\"2\"><v>1.50</v></c>"), std::string::npos);
  // An empty Earned stays an empty inline string, not an empty number.
  EXPECT_NE(sheet.find("<c r=\"K2\" t=\"inlineStr\"><is><t></t></is></c>"), std::string::npos)
      << "empty Earned";
  EXPECT_NE(sheet.find("<c r=\"Z2\""), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"AA2\""), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"AB2\""), std::string::npos);
  // Earned is a number cell, so that the column can be summed.
  cells[10] = "25.88";
  sheet.clear();
  report::xlsx_row(sheet, 1, cells, false);
  // With a figure, the same column K becomes a style-2 number cell.
  EXPECT_NE(sheet.find("<c r=\"K2\" s=\"2\"><v>25.88</v></c>"), std::string::npos) << sheet;
  sheet.clear();
  // A header row: row 1, an inline string, style 1, and the row closed right after its one cell.
  report::xlsx_row(sheet, 0, {"Date"}, true);
  EXPECT_EQ(sheet,
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"1\"><is><t>Date</t></is></c></row>");
}

// The packages as an Office reader unpacks them: entries in order, Deflate,
// dated 1980-01-01, every part well-formed XML with the Transitional namespaces.
TEST_F(Reports, OfficePackagesAreWellFormed) {
  // The note is the hostile text, so every package part must survive quotes, markup, a carriage
  // return, U+FFFF and multibyte text.
  const int64_t s = fixture::session("work", fixture::at("2024-06-03 09:00"),
                                     fixture::at("2024-06-03 10:00"), acme_);
  note(s, kNasty);
  fixture::session("break", fixture::at("2024-06-03 10:00"), fixture::at("2024-06-03 10:10"));
  ASSERT_TRUE(report::export_write("xlsx", "2024-06-03", "2024-06-03", std::nullopt,
                                   file("a.xlsx").string()));
  ASSERT_TRUE(report::export_write("docx", "2024-06-03", "2024-06-03", std::nullopt,
                                   file("a.docx").string()));
  // For each package, the script checks the exact entry list and order, that zipfile's own test
  // finds no bad entry, Deflate compression and the 1980-01-01 stamp. It also checks that each
  // part starts with the XML declaration, avoids the strict namespace URI, and parses under
  // xmllint. It prints ok only when every assert held.
  const std::string script = R"PY(
import sys, zipfile, subprocess
for name, want in ((sys.argv[1], ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"]),
                   (sys.argv[2], ["[Content_Types].xml", "_rels/.rels", "word/document.xml"])):
    z = zipfile.ZipFile(name)
    assert z.testzip() is None
    got = [i.filename for i in z.infolist()]
    assert got == want, got
    for i in z.infolist():
        assert i.compress_type == zipfile.ZIP_DEFLATED, i.filename
        assert i.date_time == (1980, 1, 1, 0, 0, 0), (i.filename, i.date_time)
        data = z.read(i)
        assert data.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'), i.filename
        assert b"purl.oclc.org" not in data, "strict namespaces"
        r = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
        assert r.returncode == 0, (i.filename, r.stderr)
print("ok")
)PY";
  // The script goes to a file, because its newlines and quotes would not survive inline on a shell
  // command line.
  write_text(file("check.py"), script);
  EXPECT_EQ(command_output("python3 '" + file("check.py").string() + "' '" +
                           file("a.xlsx").string() + "' '" + file("a.docx").string() + "'"),
            "ok\n");
  // Reads the main part of the Word document to check its text and table.
  const std::string unzip = command_output(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "sys.stdout.write(z.read('word/document.xml').decode())\" '" +
      file("a.docx").string() + "'");
  // from and to are the same day, so the title shows one date.
  EXPECT_NE(unzip.find("Work report \xC2\xB7 2024-06-03</w:t>"), std::string::npos)
      << "one day: no \"to\"";
  // One hour of work, ten minutes of break, and 1 h at 50 earned.
  EXPECT_NE(unzip.find("Work 1h 00m \xC2\xB7 Breaks 10m \xC2\xB7 Earned 50.00 $"),
            std::string::npos);
  // Markup and quotes arrive as entities. The carriage return and U+FFFF are dropped, so "line2"
  // is followed straight by the space and the multibyte text.
  EXPECT_NE(unzip.find("say &quot;hi&quot;, &lt;b&gt;&amp;&lt;/b&gt;\nline2 \xE0\xA6\xAC"),
            std::string::npos);
  // The page is turned to landscape to give the nine columns room.
  EXPECT_NE(unzip.find("w:orient=\"landscape\""), std::string::npos);

  // The Word table: its grid (which every table needs) with the note widest,
  // then the nine columns in order, Hours and Client left out.
  const std::string grid =
      "<w:tblGrid><w:gridCol w:w=\"1300\"/><w:gridCol w:w=\"800\"/><w:gridCol w:w=\"750\"/>"
      "<w:gridCol w:w=\"750\"/><w:gridCol w:w=\"1100\"/><w:gridCol w:w=\"2300\"/>"
      "<w:gridCol w:w=\"2300\"/><w:gridCol w:w=\"4688\"/><w:gridCol w:w=\"1050\"/></w:tblGrid>";
  // The grid must sit between the table properties and the first row. Its nine widths add to
  // 15038, with the Note column at 4688 the widest.
  EXPECT_NE(unzip.find("</w:tblPr>" + grid + "<w:tr>"), std::string::npos);
  std::vector<std::string> header;
  // The header cells are the text runs between the first row's opening and closing tags.
  const size_t first_row = unzip.find("<w:tr>");
  const size_t row_end = unzip.find("</w:tr>", first_row);
  // Each run's text goes from just after its opening tag to the next closing tag. The loop stops
  // at the first run past the row's end.
  for (size_t at = unzip.find("<w:t xml:space=\"preserve\">", first_row); at < row_end;
       at = unzip.find("<w:t xml:space=\"preserve\">", at + 1)) {
    const size_t open = at + std::string("<w:t xml:space=\"preserve\">").size();
    header.push_back(unzip.substr(open, unzip.find("</w:t>", open) - open));
  }
  EXPECT_EQ(header, (std::vector<std::string>{"Date", "Type", "Start", "End", "Duration", "Project",
                                              "Task", "Note", "Earned"}));
  // The second row is the first data row, the work session.
  const size_t second = unzip.find("<w:tr>", row_end);
  EXPECT_NE(unzip.find("2024-06-03</w:t>", second), std::string::npos);
  // Project is found before the note in that row, matching the column order.
  EXPECT_LT(unzip.find("Acme site</w:t>", second), unzip.find("say &quot;hi", second))
      << "Project before Note";
  // The client name appears nowhere, since the Word table has no Client column.
  EXPECT_EQ(unzip.find("ACME</w:t>"), std::string::npos) << "no Client column";
  // 1.00 would be the Hours cell of the one-hour session, so its absence shows the column is left
  // out.
  EXPECT_EQ(unzip.find(">1.00</w:t>"), std::string::npos) << "no Hours column";

  // The Excel sheet: Hours and Earned are number cells that can be summed.
  const std::string sheet = command_output(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "sys.stdout.write(z.read('xl/worksheets/sheet1.xml').decode())\" '" +
      file("a.xlsx").string() + "'");
  // Hours and Earned of row 2 are style-2 numbers, so Excel can sum the columns.
  EXPECT_NE(sheet.find("<c r=\"F2\" s=\"2\"><v>1.00</v></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"K2\" s=\"2\"><v>50.00</v></c>"), std::string::npos);
  // Row 3 is the break. Its Earned is an empty string, not 0.
  EXPECT_NE(sheet.find("<c r=\"K3\" t=\"inlineStr\"><is><t></t></is></c>"), std::string::npos)
      << "a break earns nothing";
}

// Covers an unknown kind, a folder that refuses writing, a missing folder, and a target that is
// itself a folder. In every case nothing is left behind and any older file stays untouched.
TEST_F(Reports, ExportWriteKindsAndFailures) {
  fixture::session("work", fixture::at("2024-06-03 09:00"), fixture::at("2024-06-03 10:00"), acme_);
  EXPECT_EQ(report::export_write("html", "2024-06-03", "2024-06-03", std::nullopt,
                                 file("x.html").string())
                .error(),
            "unknown format");
  // An unknown kind is refused before any file is opened.
  EXPECT_FALSE(fs::exists(file("x.html")));
  const auto ok =
      report::export_write("csv", "2024-06-03", "2024-06-03", std::nullopt, file("x.csv").string());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(fs::exists(file("x.csv")));

  // A folder that cannot be written: an error, and the older file stays as it
  // was. Root writes anywhere, so the exports run in a child as a user.
  fs::create_directory(file("locked"));
  // A file that a failed write must not change.
  write_text(file("locked") / "old.csv", "older report");
  // Read and search only: the folder's entries can be listed, but nothing can be created in it.
  fs::permissions(file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  // The child is given the locked folder and writes the relative name old.csv. Each kind's answer
  // is joined into one string, so all four can be compared at once.
  const auto refused = testing_support::in_child_as_user(file("locked"), [] {
    std::string answers;
    for (const char* kind : {"csv", "xlsx", "docx", "pdf"}) {
      const auto r =
          report::export_write(kind, "2024-06-03", "2024-06-03", std::nullopt, "old.csv");
      // The error text is the file name followed by the system's reason.
      answers += std::string(kind) + ": " + (r ? std::string("written") : r.error()) + "\n";
    }
    return answers;
  });
  EXPECT_EQ(refused,
            "csv: old.csv: Permission denied\nxlsx: old.csv: Permission denied\n"
            "docx: old.csv: Permission denied\npdf: old.csv: Permission denied\n");
  // Replacement goes through a new file, so a refused write leaves the old one whole.
  EXPECT_EQ(read_text(file("locked") / "old.csv"), "older report");
  // Restores full rights, so the temporary folder can be removed at the end.
  fs::permissions(file("locked"), fs::perms::owner_all);
  // A missing folder fails the same way, whoever runs the test; the error
  // names the file asked for, not the temporary beside it.
  const std::string nowhere = (file("nowhere") / "x.csv").string();
  // The parent folder does not exist, a failure that does not depend on who runs the test.
  const auto missing =
      report::export_write("csv", "2024-06-03", "2024-06-03", std::nullopt, nowhere);
  // The message names the path that was asked for.
  EXPECT_EQ(missing.error(), nowhere + ": No such file or directory");
  // A write that fails leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file("locked")), fs::directory_iterator()), 1);

  // A target that is a folder fails at the last step, even for root: the
  // temporary written beside it is removed, and the folder stays.
  fs::create_directory(file("parent"));
  // box is a directory standing where the file should go.
  fs::create_directory(file("parent") / "box");
  for (const char* kind : {"csv", "xlsx", "docx", "pdf"}) {
    const auto r = report::export_write(kind, "2024-06-03", "2024-06-03", std::nullopt,
                                        (file("parent") / "box").string());
    ASSERT_FALSE(r) << kind;
    // The error starts with the asked-for path and a colon, whatever reason the system gives.
    EXPECT_EQ(r.error().rfind((file("parent") / "box").string() + ": ", 0), 0u) << r.error();
    // Only box is left in the parent, so the temporary written beside it was removed for every
    // kind.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(file("parent")))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"box"}) << kind;
  }
  // An invoice with default arguments fails the same way at the same target.
  EXPECT_FALSE(report::invoice_pdf({}, (file("parent") / "box").string()));
  // After the invoice, box is still the only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(file("parent")), fs::directory_iterator()), 1);
}

// The period of a report: reversed ones are refused by every writer; the
// summary covers at most the 400 days the statistics list.
TEST_F(Reports, PeriodsThatCannotBeReported) {
  // from after to is refused by each writer with the same key.
  for (const char* kind : {"csv", "xlsx", "docx", "pdf"}) {
    const auto r = report::export_write(kind, "2025-03-20", "2025-03-10", std::nullopt,
                                        file("r.out").string());
    EXPECT_EQ(r.error(), "period.reversed") << kind;
  }
  // The invoice refuses a reversed period with that key too.
  EXPECT_EQ(report::invoice_pdf({.from = "2025-03-20", .to = "2025-03-10"}, file("r.pdf").string())
                .error(),
            "period.reversed");
  // 2024-01-01 to 2025-02-04 is 366 + 31 + 4 = 401 days, one past the limit.
  EXPECT_EQ(
      report::export_write("pdf", "2024-01-01", "2025-02-04", std::nullopt, file("r.pdf").string())
          .error(),
      "period.long");
  // Neither refused write created its file.
  EXPECT_FALSE(fs::exists(file("r.out")));
  EXPECT_FALSE(fs::exists(file("r.pdf")));
  // To 2025-02-03 is exactly 400 days, so the PDF is written.
  EXPECT_TRUE(report::export_write("pdf", "2024-01-01", "2025-02-03", std::nullopt,
                                   file("r.pdf").string()));
  // The CSV has no length limit: over five years is written.
  EXPECT_TRUE(report::export_write("csv", "2020-01-01", "2025-02-04", std::nullopt,
                                   file("r.csv").string()));
  // A date that is no date is today, so it never makes a period reversed by itself.
  EXPECT_TRUE(report::invoice_pdf({.from = "2024-06-01", .to = "soon"}, file("i.pdf").string()));
}

// A range ends where the next day begins: a session starting at midnight
// after it belongs to the next period only, or two adjacent invoices would
// both bill it. The first moment of the range is inside.
TEST_F(Reports, RangesEndBeforeTheNextDay) {
  // A session at the first moment of the range, 00:00 on its first day, belongs to it.
  fixture::session("work", fixture::at("2024-06-03 00:00"), fixture::at("2024-06-03 01:00"), acme_);
  // This one starts at 00:00 the day after the range ends, so it belongs to the next period.
  fixture::session("work", fixture::at("2024-06-05 00:00"), fixture::at("2024-06-05 02:00"), acme_);
  const auto rows = must(report::export_rows("2024-06-03", "2024-06-04", std::nullopt));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].date, "2024-06-03");
  const std::string bill =
      report::invoice_pdf_bytes({.from = "2024-06-03", .to = "2024-06-04", .currency = "$"});
  // Only the one hour on the 3rd is billed: 1.00 h, and $ 50.00 at 50.
  EXPECT_NE(bill.find("(Total hours  1.00) Tj"), std::string::npos);
  EXPECT_NE(bill.find("($ 50.00) Tj"), std::string::npos);
  const std::string next = report::invoice_pdf_bytes({.from = "2024-06-05", .to = "2024-06-06"});
  // The next period picks up the two hours starting at midnight on the 5th.
  EXPECT_NE(next.find("(Total hours  2.00) Tj"), std::string::npos);

  // The scheduled week of 2024-06-03 to 2024-06-09 has no session of its own:
  // the one at 00:00 on Monday 2024-06-10 is not counted, so nothing is written.
  must(db::execute("DELETE FROM sessions"));
  fixture::session("work", fixture::at("2024-06-10 00:00"), fixture::at("2024-06-10 01:00"), acme_);
  const fs::path folder = out_.path() / "auto";
  testing_support::must(util::settings_update([&](util::Settings& s) {
    s.reports_folder = folder.string();
    s.auto_report = "weekly";
  }));
  // The period has no session, so no file is written and the result is empty. The period is still
  // marked handled.
  EXPECT_FALSE(report::report_auto());
  EXPECT_EQ(util::settings_get().last_report, "W2024-23");
  EXPECT_FALSE(fs::exists(folder / "Weekly report 2024-06-03 to 2024-06-09.pdf"));
}

// Checks exact drawing operators of the summary: font, size, colour, position and text. It then
// checks that qpdf accepts the file and that pdftotext can read the words back.
TEST_F(Reports, SummaryPdfOfASmallRange) {
  testing_support::must(util::settings_update([](util::Settings& s) { s.your_name = "Rima"; }));
  // Work is 2 h on the project plus 30 min without one, 2h 30m in total. Only the project hours
  // earn: 2 × 50 = 100.00.
  fixture::session("work", fixture::at("2024-06-03 09:00"), fixture::at("2024-06-03 11:00"), acme_);
  fixture::session("break", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 09:10"));
  fixture::session("work", fixture::at("2024-06-04 12:00"), fixture::at("2024-06-04 12:30"));
  fixture::usage(fixture::at("2024-06-03 09:00"), fixture::at("2024-06-03 10:00"), "code", "Code");
  fixture::rule("code", "productive");
  const std::string bytes = report::summary_pdf_bytes("2024-06-03", "2024-06-05", "Work report");
  const auto has = [&](const std::string& s) { return bytes.find(s) != std::string::npos; };
  // A4 is 842 points high, so the title at y 798 sits near the top.
  EXPECT_TRUE(has("BT /F2 22 Tf 1 1 1 rg 40.00 798.00 Td (Work report) Tj ET\n"));
  // The middle dot is written as the octal escape \267 inside the PDF string.
  EXPECT_TRUE(
      has("BT /F1 10.5 Tf 0.93 0.94 1 rg 40.00 776.00 Td (2024-06-03  to  2024-06-05   \\267   "
          "Rima) Tj ET\n"));
  EXPECT_TRUE(
      has("0.96 0.96 0.99 rg 40.00 668.00 121.25 54.00 re f\n0.31 0.27 0.9 rg 40.00 668.00 3.00 "
          "54.00 re f\n"));
  EXPECT_TRUE(has("BT /F1 8 Tf 0.42 0.45 0.55 rg 52.00 703.00 Td (TOTAL WORK) Tj ET\n"));
  EXPECT_TRUE(has("BT /F2 15 Tf 0.12 0.13 0.2 rg 52.00 682.00 Td (2h 30m) Tj ET\n"));
  // The dollar sign may be written literally or as its octal escape \044. Either form is accepted.
  EXPECT_TRUE(has("(\\044 100.00) Tj ET") || has("($ 100.00) Tj ET"));
  EXPECT_TRUE(has("BT /F2 12 Tf 0.12 0.13 0.2 rg 40.00 646.00 Td (Daily summary) Tj ET\n"));
  EXPECT_TRUE(has("BT /F1 9 Tf 0.12 0.13 0.2 rg 48.00 603.00 Td (Mon 03 Jun 2024) Tj ET\n"));
  EXPECT_TRUE(has("(Tue 04 Jun 2024)"));
  // June 5 is inside the range but has no sessions, so no day row is drawn for it.
  EXPECT_FALSE(has("(Wed 05 Jun 2024)")) << "a day with neither work nor break is left out";
  EXPECT_TRUE(has("BT /F2 9 Tf 0.12 0.13 0.2 rg 48.00 565.00 Td (Total) Tj ET\n"));
  EXPECT_TRUE(has("(Projects) Tj"));
  // Parentheses inside a PDF string are escaped, hence \( and \).
  EXPECT_TRUE(has("(\\(no project\\)) Tj"));
  EXPECT_TRUE(has("(Top apps) Tj"));
  EXPECT_TRUE(has("(Productive) Tj"));
  EXPECT_TRUE(has("(Page 1) Tj"));
  // The footer carries the fixed clock's time as the time of generation.
  EXPECT_TRUE(has("(Hourloom \\267 2024-06-10 12:00) Tj"));

  const fs::path pdf_file = file("summary.pdf");
  ASSERT_TRUE(report::summary_pdf(pdf_file.string(), "2024-06-03", "2024-06-05", "Work report"));
  expect_qpdf_clean(pdf_file);
  const std::string text = pdftotext(pdf_file);
  for (const char* shown : {"Work report", "TOTAL WORK", "2h 30m", "$ 100.00", "Mon 03 Jun 2024",
                            "Acme site", "(no project)", "Code", "Productive", "Page 1"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
}

// A range with no sessions and a reversed range both draw the same empty page. It shows zero time,
// a dash, $ 0.00, no day rows and no project or app tables, on one page.
TEST_F(Reports, SummaryPdfEmptyAndReversedRanges) {
  fixture::session("work", fixture::at("2024-06-03 09:00"), fixture::at("2024-06-03 11:00"), acme_);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"2024-05-01", "2024-05-02"},
                                 {"2024-06-04", "2024-06-03"}}) {
    const std::string bytes = report::summary_pdf_bytes(from, to, "Work report");
    const auto has = [&](const std::string& s) { return bytes.find(s) != std::string::npos; };
    EXPECT_TRUE(has("(0s) Tj")) << from;
    EXPECT_TRUE(has("(-) Tj")) << from;
    EXPECT_TRUE(has("($ 0.00) Tj")) << from;
    EXPECT_FALSE(has("(Mon 03 Jun 2024)")) << from;
    EXPECT_FALSE(has("(Projects) Tj")) << from;
    EXPECT_FALSE(has("(Top apps) Tj")) << from;
    EXPECT_TRUE(has("/Count 1")) << from;
    // The subtitle shows the dates as passed, reversed or not.
    EXPECT_TRUE(has("(" + from + "  to  " + to + ")")) << from;
  }
  // A cleared date is today, and the subtitle says so.
  const std::string today = report::summary_pdf_bytes("", "2024-06-10", "Work report");
  // An empty from becomes today, and the subtitle prints the date used.
  EXPECT_NE(today.find("(2024-06-10  to  2024-06-10)"), std::string::npos);
}

// 40 daily one-hour sessions fill more than one page of day rows.
TEST_F(Reports, SummaryPdfBreaksLongRangesIntoPages) {
  for (int d = 0; d < 40; ++d) {
    const int64_t start = fixture::at("2024-04-01 09:00") + d * 86400;
    fixture::session("work", start, start + 3600, acme_);
  }
  const std::string bytes = report::summary_pdf_bytes("2024-04-01", "2024-05-10", "Work report");
  // The page tree counts two pages.
  EXPECT_NE(bytes.find("/Count 2"), std::string::npos);
  // Rows from 226 in steps of 19: the 30th (y 777) would end at 796, so it opens page 2
  // under the repeated heading at 40, at y 60.
  EXPECT_NE(bytes.find("(Page 1) Tj ET\n"
                       "\nendstream"),
            std::string::npos);
  // Page 2's stream opens with the repeated table heading band: 842 − 40 − 20 = 782, 40 from the
  // top and 20 high.
  EXPECT_NE(bytes.find("stream\n 0.96 0.96 0.99 rg 40.00 782.00 515.00 20.00 re f\n"),
            std::string::npos);
  // April 30 is the 30th day and the first row on page 2, drawn under the heading.
  EXPECT_NE(bytes.find("48.00 769.00 Td (Tue 30 Apr 2024)"), std::string::npos);
  const fs::path f = file("long.pdf");
  ASSERT_TRUE(report::summary_pdf(f.string(), "2024-04-01", "2024-05-10", "Work report"));
  expect_qpdf_clean(f);
  EXPECT_NE(pdftotext(f).find("Page 2"), std::string::npos);
}

// Money without a figure says why under the daily table: each project whose
// time in the range is at a rate that cannot be billed is named once, whole,
// at the rows' size and inside the margins; the others, and projects whose
// time lies elsewhere, are not.
TEST_F(Reports, SummaryNamesEachProjectWhoseRateCannotBeBilled) {
  // The exact sentence expected for one project whose rate cannot be billed.
  const auto named = [](const std::string& project) {
    return "Earned \"-\": the hourly rate of the project \"" + project +
           "\" can't be billed. Set the rate again on the Projects page.";
  };
  // "Longer name " has 12 characters. The loop runs 16 times to 192 characters, and "end" brings
  // the name to 195, too long for one line.
  std::string long_name;
  while (long_name.size() < 190) long_name += "Longer name ";
  long_name += "end";
  // 1e12 an hour is stored as a number but is a rate that cannot be billed.
  const int64_t wild = fixture::project("Wild", 1e12);
  const int64_t text_rate = fixture::project(long_name, 1);
  // A text value in the rate column, the other kind of rate that cannot be billed.
  must(db::execute("UPDATE projects SET rate = 'abc' WHERE id = ?1", {text_rate}));
  // Also unbillable, but its only session is on June 7, outside the range, so it must not be
  // named.
  const int64_t elsewhere = fixture::project("Elsewhere", 1e12);
  // Also unbillable, but it only has a break, which earns nothing and must not be named.
  const int64_t resting = fixture::project("Resting", 1e12);
  fixture::session("work", fixture::at("2024-06-03 08:00"), fixture::at("2024-06-03 11:00"), wild);
  fixture::session("work", fixture::at("2024-06-03 12:00"), fixture::at("2024-06-03 13:00"),
                   text_rate);
  fixture::session("work", fixture::at("2024-06-04 12:00"), fixture::at("2024-06-04 14:00"), acme_);
  fixture::session("break", fixture::at("2024-06-04 15:00"), fixture::at("2024-06-04 16:00"),
                   resting);
  fixture::session("work", fixture::at("2024-06-07 09:00"), fixture::at("2024-06-07 10:00"),
                   elsewhere);

  // The range June 3 to 5 takes the unbillable work of Wild and of the long-named project, plus
  // the billable hours and the break on June 4.
  const std::string bytes = report::summary_pdf_bytes("2024-06-03", "2024-06-05", "Work report");
  const auto boxes = testing_support::pdf_text_boxes(bytes);
  const auto total = testing_support::pdf_text_named(boxes, "Total");
  const auto projects = testing_support::pdf_text_named(boxes, "Projects");
  ASSERT_TRUE(total && projects);
  std::string notes;
  int lines = 0;
  for (const auto& b : boxes) {
    // Only text on page 1 strictly between the Total row and the Projects heading is the note.
    if (b.page != 1 || b.baseline <= total->baseline || b.baseline >= projects->baseline) continue;
    // The note is drawn at 9 points, not bold, between x 40 and 555 (515 points from the left
    // margin), and fully between the two boxes.
    EXPECT_EQ(b.size, 9) << b.text;
    EXPECT_FALSE(b.bold) << b.text;
    EXPECT_GE(b.x0, 40) << b.text;
    EXPECT_LE(b.x1, 555) << b.text;
    EXPECT_GT(b.y0, total->y1) << b.text;
    EXPECT_LT(b.y1, projects->y0) << b.text;
    notes += (notes.empty() ? "" : " ") + b.text;
    ++lines;
  }
  // Wild's 3 hours come before the long name's 1 hour, and each project is named once.
  EXPECT_EQ(notes, named("Wild") + " " + named(long_name)) << "most worked first, each once";
  // The 195-character name wraps, so the note takes at least three lines.
  EXPECT_GE(lines, 3) << "the long name wraps";

  const fs::path f = file("named.pdf");
  ASSERT_TRUE(report::summary_pdf(f.string(), "2024-06-03", "2024-06-05", "Work report"));
  expect_qpdf_clean(f);
  EXPECT_NE(command_output("pdftotext '" + f.string() + "' -").find(named("Wild")),
            std::string::npos);

  // June 4 to 6 holds the billable session and Resting's break only. No note is written.
  const std::string billable = report::summary_pdf_bytes("2024-06-04", "2024-06-06", "Work report");
  EXPECT_EQ(billable.find("billed"), std::string::npos) << "a break and other days hold no note";
}

}  // namespace

namespace {

// Both helpers return the PDF bytes. dialog first passes the arguments through the command's
// reading with the current settings.
class Invoices : public Reports {
 protected:
  std::string invoice(const report::InvoiceRequest& request) {
    return report::invoice_pdf_bytes(request);
  }
  // The invoice of the dialog's arguments, as the command reads them.
  std::string dialog(const json& args) {
    // Settings are read at the time of the call, so a test's settings_update before it takes
    // effect.
    return report::invoice_pdf_bytes(app::invoice_request(args, util::settings_get()));
  }
  static bool has(const std::string& bytes, const std::string& s) {
    return bytes.find(s) != std::string::npos;
  }
};

// Sessions on the same day, project and task share one invoice line. Lines are 19 points apart,
// starting at y 589.
TEST_F(Invoices, LinesByDayProjectAndDescription) {
  const int64_t design = task_id();
  const auto with_task = [&](int64_t id) {
    must(db::execute("UPDATE sessions SET task_id = ?2 WHERE id = ?1", {id, design}));
  };
  with_task(fixture::session("work", fixture::at("2024-06-03 09:00"),
                             fixture::at("2024-06-03 10:00"), acme_));
  with_task(fixture::session("work", fixture::at("2024-06-03 11:00"),
                             fixture::at("2024-06-03 11:30"), acme_));
  with_task(fixture::session("work", fixture::at("2024-06-04 09:00"),
                             fixture::at("2024-06-04 10:00"), acme_));
  // Without a project or task, the line is described as "Work" and earns nothing.
  fixture::session("work", fixture::at("2024-06-04 13:00"),
                   fixture::at("2024-06-04 14:00"));  // no project, no task
  fixture::session("break", fixture::at("2024-06-04 14:00"), fixture::at("2024-06-04 15:00"));
  // Another project of the same name bills at its own rate.
  const int64_t twin = fixture::project("Acme site", 80);
  fixture::session("work", fixture::at("2024-06-04 16:00"), fixture::at("2024-06-04 17:00"), twin);
  // A task without a project is billed by its own name.
  must(db::execute(
      "INSERT INTO tasks(uid, name, project_id, created) VALUES ('t2', 'Email', NULL, 0)"));
  const int64_t loose =
      fixture::session("work", fixture::at("2024-06-05 09:00"), fixture::at("2024-06-05 09:30"));
  must(db::execute(
      "UPDATE sessions SET task_id = (SELECT id FROM tasks WHERE name = 'Email') WHERE id = ?1",
      {loose}));

  // The invoice covers June 3 to 5. The bill-to uses a CRLF line break.
  const std::string bytes = invoice({.from = "2024-06-03",
                                     .to = "2024-06-05",
                                     .number = "42",
                                     .sender = "Rima Das",
                                     .currency = "$",
                                     .bill_to = "Acme Ltd\r\nMain St 1"});
  const auto row = [&](const std::string& y, const std::string& date,
                       const std::string& description) {
    return has(bytes, "BT /F1 9 Tf 0.12 0.13 0.2 rg 48.00 " + y + " Td (" + date +
                          ") Tj ET\n"
                          "BT /F1 9 Tf 0.12 0.13 0.2 rg 123.00 " +
                          y + " Td (" + description + ") Tj ET\n");
  };
  // 9:00 to 10:00 plus 11:00 to 11:30 on June 3 make one line of 1.50 h, which is 75.00.
  EXPECT_TRUE(row("589.00", "2024-06-03", "Acme site - Design"));
  EXPECT_TRUE(row("570.00", "2024-06-04", "Acme site - Design"));
  // In this data the lines of a day come in the order of their sessions' starts.
  EXPECT_TRUE(row("551.00", "2024-06-04", "Work"));
  EXPECT_TRUE(row("532.00", "2024-06-04", "Acme site"));
  // A task without a project is described by the task alone, with no leading " - ".
  EXPECT_TRUE(row("513.00", "2024-06-05", "Email"));
  EXPECT_FALSE(has(bytes, "( - Email)"));
  EXPECT_TRUE(has(bytes, "(1.50) Tj")) << "the two sessions of a day summed";
  EXPECT_TRUE(has(bytes, "(75.00) Tj"));
  EXPECT_TRUE(has(bytes, "(80.00) Tj")) << "the twin project's own rate";
  // 1.5 + 1 + 1 + 1 + 0.5 = 5.00 hours. The break is not billed.
  EXPECT_TRUE(has(bytes, "(Total hours  5.00) Tj"));
  // 75 + 50 + 80 = 205. The no-project line and the loose task add nothing.
  EXPECT_TRUE(has(bytes, "($ 205.00) Tj"));
  EXPECT_TRUE(has(bytes, "BT /F2 30 Tf 0.31 0.27 0.9 rg 40.00 778.00 Td (INVOICE) Tj ET\n"));
  // The date is the fixed clock's day.
  EXPECT_TRUE(has(bytes, "(No. 42   \\267   Date 10 Jun 2024) Tj"));
  EXPECT_TRUE(has(bytes, "(Period 2024-06-03 to 2024-06-05) Tj"));
  // The bill-to's first line is drawn larger and bold, and the second at 10 points. The CRLF gives
  // two lines, not an empty one.
  EXPECT_TRUE(has(bytes, "BT /F2 12 Tf 0.12 0.13 0.2 rg 40.00 696.00 Td (Acme Ltd) Tj ET\n"));
  EXPECT_TRUE(has(bytes, "BT /F1 10 Tf 0.12 0.13 0.2 rg 40.00 682.00 Td (Main St 1) Tj ET\n"));

  const fs::path f = file("invoice.pdf");
  // A number alone is enough for the file to be written. Sender, currency and bill-to fall back to
  // their defaults.
  ASSERT_TRUE(
      report::invoice_pdf({.from = "2024-06-03", .to = "2024-06-05", .number = "42"}, f.string()));
  expect_qpdf_clean(f);
  const std::string text = pdftotext(f);
  for (const char* shown :
       {"INVOICE", "No. 42", "Acme site - Design", "205.00", "Total hours 5.00"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
}

// Hours are totalled from the unrounded seconds. Money is rounded line by line, and the total adds
// the rounded lines.
TEST_F(Invoices, HoursSumUnroundedAmountsRoundPerLine) {
  for (int i = 0; i < 3; ++i) {
    const int64_t start = fixture::at("2024-06-01 09:00") + i * 86400;
    fixture::session("work", start, start + 1200, acme_);
  }
  // Three lines of 1200 s each show 0.33, while the total of 3600 s shows 1.00, not 0.99.
  const std::string thirds = invoice({.from = "2024-06-01", .to = "2024-06-03"});
  EXPECT_TRUE(has(thirds, "(0.33) Tj"));
  EXPECT_TRUE(has(thirds, "(Total hours  1.00) Tj"));

  must(db::execute("DELETE FROM sessions"));
  // Rate 1 an hour makes each short session worth a fraction of a cent.
  const int64_t penny = fixture::project("Penny", 1);
  for (int i = 0; i < 10; ++i) {
    const int64_t start = fixture::at("2024-05-01 09:00") + i * 86400;
    fixture::session("work", start, start + 14, penny);
  }
  // Ten lines of 14 s: 140 s totals 0.04 h. Each line is 14/3600 × 1 = 0.0039, which rounds to
  // 0.00, so the total is $ 0.00.
  const std::string small =
      invoice({.from = "2024-05-01", .to = "2024-05-10", .project_id = penny, .currency = "$"});
  EXPECT_TRUE(has(small, "(Total hours  0.04) Tj"));
  EXPECT_TRUE(has(small, "($ 0.00) Tj"));
  EXPECT_FALSE(has(small, "(0.01) Tj"));
}

// Each line is billed in whole cents, halves away from zero, and the total
// adds the billed lines: none is a cent short, 16.666... is 16.67.
TEST_F(Invoices, LinesAreBilledToTheCent) {
  // Both cases' sessions, in May, each billed on its own line.
  money_sessions();
  const std::string bytes = invoice({.from = "2024-05-01", .to = "2024-05-31", .currency = "$"});
  for (const MoneyCase& c : kMoneyCases) {
    // The texts drawn after the description: hours, rate and amount.
    size_t at = bytes.find(std::string("(") + c.name + ") Tj");
    ASSERT_NE(at, std::string::npos) << c.name;
    std::vector<std::string> cells;
    for (int i = 0; i < 3; ++i) {
      // The search moves from the description to the next three drawn texts in turn.
      at = bytes.find("Td (", at) + 4;
      cells.push_back(bytes.substr(at, bytes.find(") Tj", at) - at));
    }
    EXPECT_EQ(cells[1], c.rate_shown) << c.name;
    EXPECT_EQ(cells[2], c.amount) << c.name;
  }
  // The total is the sum of the rounded lines: 25.88 + 5.70.
  EXPECT_TRUE(has(bytes, "($ 31.58) Tj"));

  // An invoice in euros shows the sign.
  must(db::execute("DELETE FROM sessions"));
  const int64_t euro = fixture::project("Euro", 80.16);
  // 12 hours at 80.16 gives 961.92 exactly.
  fixture::session("work", fixture::at("2024-04-01 08:00"), fixture::at("2024-04-01 20:00"), euro);
  const fs::path f = file("euro.pdf");
  ASSERT_TRUE(report::invoice_pdf({.from = "2024-04-01", .to = "2024-04-01", .currency = "\u20AC"},
                                  f.string()));
  expect_qpdf_clean(f);
  // pdftotext reads the euro sign back from the file.
  EXPECT_NE(pdftotext(f).find("\u20AC 961.92"), std::string::npos) << pdftotext(f);
}

// Work at a rate stored out of bounds or as no number cannot be billed: the
// invoice and the session exports refuse with words instead of billing it
// at 0.00, and the summary shows its money as unknown. Breaks and other
// periods are not held up by it.
TEST_F(Invoices, TimeAtARateThatCannotBeBilledIsRefused) {
  // Starts at rate 1. Each pass of the loop then overwrites the rate with an unbillable value.
  const int64_t wild = fixture::project("Wild", 1);
  // May 2 holds only billable work at 50, used to show other days still bill.
  fixture::session("work", fixture::at("2024-05-02 09:00"), fixture::at("2024-05-02 10:00"), acme_);
  // With a task, the invoice line's description ("Wild - Tune") is not the project's name.
  const int64_t tuning = fixture::session("work", fixture::at("2024-05-03 09:00"),
                                          fixture::at("2024-05-03 10:00"), wild);
  const int64_t tune = must(db::insert(
      "INSERT INTO tasks(uid, name, project_id, created) VALUES ('w', 'Tune', ?1, 0)", {wild}));
  must(db::execute("UPDATE sessions SET task_id = ?2 WHERE id = ?1", {tuning, tune}));
  // A break in the project on May 4 earns nothing, so it must not be refused.
  fixture::session("break", fixture::at("2024-05-04 09:00"), fixture::at("2024-05-04 10:00"), wild);
  // Infinity, a figure just past the largest rate that can be billed, and text.
  const db::Param kBad[] = {std::numeric_limits<double>::infinity(), 1000000000.01, "abc"};
  for (const db::Param& bad : kBad) {
    ASSERT_TRUE(db::execute("UPDATE projects SET rate = ?1 WHERE id = ?2", {bad, wild}));
    const fs::path f = file("bill.pdf");
    const auto billed = report::invoice_pdf(
        {.from = "2024-05-01", .to = "2024-05-31", .currency = "$"}, f.string());
    ASSERT_FALSE(billed);
    // The error names the project, not the line's description "Wild - Tune".
    EXPECT_EQ(billed.error(), "rate.unbillable\nWild");
    EXPECT_FALSE(fs::exists(f));
    // Each session export refuses too. The PDF export is not included here.
    for (const char* kind : {"csv", "xlsx", "docx"}) {
      const auto r =
          report::export_write(kind, "2024-05-01", "2024-05-31", std::nullopt, file("x").string());
      ASSERT_FALSE(r) << kind;
      EXPECT_EQ(r.error(), "rate.unbillable\nWild") << kind;
      EXPECT_FALSE(fs::exists(file("x"))) << kind;
    }
    const std::string summary =
        report::summary_pdf_bytes("2024-05-01", "2024-05-31", "Work report");
    // The range's money is unknown: "-" alone, no currency that reads as an amount.
    EXPECT_FALSE(has(summary, "($ -) Tj") || has(summary, "(\\044 -) Tj"));
    // The value drawn after the EARNED label is the card's figure.
    const size_t label = summary.find("(EARNED) Tj");
    ASSERT_NE(label, std::string::npos);
    const size_t value = summary.find(" Td (", label) + 5;
    EXPECT_EQ(summary.substr(value, summary.find(") Tj", value) - value), "-")
        << "the card's figure";
    // The card does not show the billable project's money alone, as if it were the range's total.
    EXPECT_FALSE(has(summary, " 50.00) Tj")) << "not the other project's money alone";
    // The May 2 day row has no unbillable time and keeps its own figure.
    EXPECT_TRUE(has(summary, "(50.00) Tj")) << "the day without such time keeps its figure";

    // The other days bill and export; the break alone holds nothing up.
    EXPECT_TRUE(
        report::invoice_pdf({.from = "2024-05-02", .to = "2024-05-02"}, file("ok.pdf").string()));
    EXPECT_TRUE(report::export_write("csv", "2024-05-04", "2024-05-04", std::nullopt,
                                     file("y.csv").string()));
  }
}

// Empty, wrongly typed or reversed arguments fall back to defaults. The invoice prints the dates
// it actually used.
TEST_F(Invoices, ArgumentsFallBackAndDatesArePrintedAsUsed) {
  testing_support::must(util::settings_update([](util::Settings& s) {
    s.your_name = "Rima";
    s.currency = "\xE0\xA7\xB3";  // taka sign
  }));
  // from is empty, so it becomes today. number is a JSON number rather than text and falls back to
  // 1. An empty currency falls back to the one in settings.
  const std::string bytes = dialog(
      {{"from", ""}, {"to", "2024-06-10"}, {"number", 7}, {"project_id", "3"}, {"currency", ""}});
  EXPECT_TRUE(has(bytes, "(No. 1   \\267   Date 10 Jun 2024) Tj"));
  EXPECT_TRUE(has(bytes, "(Period 2024-06-10 to 2024-06-10) Tj"));
  EXPECT_TRUE(has(bytes, "(Rima) Tj"));
  // The settings' currency is printed as "Tk". With no sessions the total is 0.00.
  EXPECT_TRUE(has(bytes, "(Tk  0.00) Tj"));
  testing_support::must(util::settings_update([](util::Settings& s) { s.your_name = ""; }));
  // With no arguments at all and no name in settings, the sender is a dash and no notes heading is
  // drawn.
  const std::string nothing = dialog(json::array());
  EXPECT_TRUE(has(nothing, "(-) Tj")) << "no sender";
  EXPECT_FALSE(has(nothing, "(NOTES)"));
  // The dialog's reading keeps a reversed period, and the invoice bytes print it as given.
  EXPECT_TRUE(has(dialog({{"from", "2024-06-05"}, {"to", "2024-06-01"}}),
                  "(Period 2024-06-05 to 2024-06-01) Tj"));
}

TEST_F(Invoices, BillToAndNotesStayOnThePage) {
  // 136 W at 8.968 points each is about 1220 points. At 515 per line that is 57 + 57 + 22, three
  // lines.
  const std::string long_line(136, 'W');
  const std::string bytes = invoice(
      {.bill_to = "1\n2\n3\n4\n5\n6", .notes = "n1\r\n" + long_line + "\nn3\nn4\nn5\nn6\nn7\nn8"});
  // Only the first four of six bill-to lines are drawn.
  EXPECT_TRUE(has(bytes, "(4) Tj"));
  EXPECT_FALSE(has(bytes, "(5) Tj"));
  // The long line wraps inside W - 80 into three lines of its own.
  size_t count = 0;
  // Counts every notes line at 9.5 points and checks each one's drawn width against 515.
  for (size_t at = bytes.find("BT /F1 9.5 Tf"); at != std::string::npos;
       at = bytes.find("BT /F1 9.5 Tf", at + 1)) {
    ++count;
    const size_t open = bytes.find('(', at);
    const std::string shown = bytes.substr(open + 1, bytes.find(") Tj", open) - open - 1);
    EXPECT_LE(pdf::text_width(shown, 9.5f, false), 515.0f) << shown;
  }
  // n1, three lines from the long one, then n3 to n6: 1 + 3 + 4 = 8. The seventh and eighth typed
  // lines are dropped.
  EXPECT_EQ(count, 8u);
  EXPECT_TRUE(has(bytes, "(n6) Tj"));
  EXPECT_FALSE(has(bytes, "(n7) Tj"));

  // Lines enough to push the totals near the foot (21 rows: the box at 649): the notes
  // move to a page of their own.
  for (int i = 0; i < 21; ++i) {
    const int64_t start = fixture::at("2024-05-01 09:00") + i * 86400;
    fixture::session("work", start, start + 3600, acme_);
  }
  const std::string many =
      invoice({.from = "2024-05-01", .to = "2024-05-31", .notes = "a\nb\nc\nd\ne\nf"});
  EXPECT_TRUE(has(many, "/Count 2"));
  // The notes heading opens page 2 at 802, which is 842 − 40.
  EXPECT_TRUE(has(many, "BT /F2 9 Tf 0.42 0.45 0.55 rg 40.00 802.00 Td (NOTES) Tj ET\n"));
  const fs::path f = file("many.pdf");
  ASSERT_TRUE(report::invoice_pdf(
      {.from = "2024-05-01", .to = "2024-05-31", .notes = "a\nb\nc\nd\ne\nf"}, f.string()));
  expect_qpdf_clean(f);
}

// Bill-to keeps its first four typed lines and the notes their first six, each
// printed whole: a line wider than the margins wraps and the block grows, the
// table moving down below bill-to.
TEST_F(Invoices, BillToAndNotesPrintEveryTypedLineWhole) {
  // Collects what the invoice drew at the left margin: bill-to lines and notes lines with their
  // positions.
  struct Drawn {
    std::vector<std::string> bill, notes;
    float bill_end = 0;   // the last bill-to baseline, from the top
    float table_top = 0;  // the table heading's top
  };
  const auto drawn = [](const std::string& bytes) {
    // Matches text drawn at x 40 in either font. It captures the size, the baseline and the
    // string.
    const std::regex op(R"(BT /F[12] ([0-9.]+) Tf [0-9. ]+ rg 40\.00 ([0-9.]+) Td \((.*)\) Tj ET)");
    Drawn out;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), op);
         it != std::sregex_iterator(); ++it) {
      const float y = std::stof((*it)[2]);
      // 9.5 points is used only by the notes.
      if ((*it)[1] == "9.5") {
        out.notes.push_back((*it)[3]);
      } else if (((*it)[1] == "12" || (*it)[1] == "10") && y < 712) {  // below "BILL TO"
        out.bill.push_back((*it)[3]);
        out.bill_end = 842 - y;
      }
    }
    std::smatch m;
    // The table heading band is 20 high. Its top, measured from the top of the page, is 842 − y −
    // 20.
    if (std::regex_search(
            bytes, m, std::regex(R"(0\.96 0\.96 0\.99 rg 40\.00 ([0-9.]+) 515\.00 20\.00 re f)")))
      out.table_top = 842 - std::stof(m[1]) - 20;
    return out;
  };
  // 'W' is 9.44 pt at 10 pt and 8.968 pt at 9.5 pt: 54 and 57 of them fill the 515 pt line.
  const std::string w60(60, 'W');
  const std::string w54(54, 'W');
  const std::string w57(57, 'W');
  const std::string words =
      "Accounts payable department, attention of the head of finance, Contoso Pharmaceuticals Ltd, "
      "Main Street 1, Springfield";
  // The wrap the writer is expected to use, so the case compares against the same break.
  const std::vector<std::string> cut = pdf::wrap_line(words, 515, 10, false, 9).lines;
  ASSERT_EQ(cut.size(), 2u);
  const std::string client =
      "Forschungsinstitut f\xC3\xBCr angewandte Werkstoffwissenschaften und "
      "Oberfl\xC3\xA4"
      "chentechnik GmbH, Abteilung Rechnungswesen";
  // The client's name is wrapped at 12 points bold, like the first bill-to line, and takes two
  // lines.
  const std::vector<std::string> name = pdf::wrap_line(client, 515, 12, true, 9).lines;
  ASSERT_EQ(name.size(), 2u);
  // The WinAnsi bytes the file holds, as the text operator escapes them.
  const auto ansi = [](std::string s) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\xC3\xBC", "\\374"},
                                   {"\xC3\xA4", "\\344"},
                                   {"\xC3\x9F", "\\337"}})
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at))
        s.replace(at, from.size(), to);
    return s;
  };
  const struct {
    const char* name;
    std::string bill_to;
    std::vector<std::string> bill_lines;
    std::string notes;
    std::vector<std::string> notes_lines;
  } cases[] = {
      {"at the limits",
       "1\n2\n3\n4",
       {"1", "2", "3", "4"},
       "a\nb\nc\nd\ne\nf",
       {"a", "b", "c", "d", "e", "f"}},
      {"one line past them",
       "1\n2\n3\n4\n5",
       {"1", "2", "3", "4"},
       "a\nb\nc\nd\ne\nf\ng",
       {"a", "b", "c", "d", "e", "f"}},
      {"the last line wraps",
       "1\n2\n3\n" + w60,
       {"1", "2", "3", w54, "WWWWWW"},
       "a\nb\nc\nd\ne\n" + w60 + "X",
       {"a", "b", "c", "d", "e", w57, "WWWX"}},
      {"a line before the last wraps",
       "1\n2\n" + words + "\n4",
       {"1", "2", cut[0], cut[1], "4"},
       "a\nb\nc\nd\n" + std::string(3 * 57, 'W') + "\nf",
       {"a", "b", "c", "d", w57, w57, w57, "f"}},
      {"a long name and a full address",
       client + "\nIndustriestra\xC3\x9F"
                "e 127\n79098 Freiburg im Breisgau\nDeutschland",
       {ansi(name[0]), ansi(name[1]),
        ansi("Industriestra\xC3\x9F"
             "e 127"),
        "79098 Freiburg im Breisgau", "Deutschland"},
       std::string(7 * 57, 'W'),
       std::vector<std::string>(7, w57)},
  };
  for (const auto& c : cases) {
    // Only bill-to and notes are set, and there are no sessions, so the positions depend on these
    // blocks alone.
    const Drawn d = drawn(invoice({.bill_to = c.bill_to, .notes = c.notes}));
    EXPECT_EQ(d.bill, c.bill_lines) << c.name;
    EXPECT_EQ(d.notes, c.notes_lines) << c.name;
    // Four short lines leave the table where it always was; a longer block
    // keeps the same distance above it.
    EXPECT_EQ(d.table_top, std::max(220.0f, d.bill_end + 32)) << c.name;
  }
}

TEST_F(Invoices, ManyLinesRepeatTheHeadingOnTheNextPage) {
  // 40 daily lines are more than one page holds.
  for (int i = 0; i < 40; ++i) {
    const int64_t start = fixture::at("2024-04-01 09:00") + i * 86400;
    fixture::session("work", start, start + 3600, acme_);
  }
  const std::string bytes = invoice({.from = "2024-04-01", .to = "2024-05-31"});
  EXPECT_TRUE(has(bytes, "/Count 2"));
  // Page 2 begins with the repeated table heading at 782.
  EXPECT_TRUE(has(bytes, "stream\n 0.96 0.96 0.99 rg 40.00 782.00 515.00 20.00 re f\n"));
  EXPECT_TRUE(has(bytes, "(Page 2) Tj"));
}

// The scheduled period is the whole week or month that ended before today. Its key holds the ISO
// week-year and week number, or the year and month.
TEST(ScheduledReports, Periods) {
  const struct {
    const char* mode;
    const char* today;
    const char* from;
    const char* to;
    const char* key;
  } cases[] = {
      {"weekly", "2024-05-13", "2024-05-06", "2024-05-12",
       "W2024-19"},  // a Monday: the week that ended yesterday
      {"weekly", "2024-05-12", "2024-04-29", "2024-05-05", "W2024-18"},  // a Sunday
      {"weekly", "2025-01-08", "2024-12-30", "2025-01-05",
       "W2025-01"},  // ISO year ahead of the calendar
      {"weekly", "2021-01-06", "2020-12-28", "2021-01-03", "W2020-53"},  // a 53-week year
      {"weekly", "2023-01-04", "2022-12-26", "2023-01-01",
       "W2022-52"},  // ISO year behind the calendar
      {"monthly", "2024-03-01", "2024-02-01", "2024-02-29", "M2024-02"},
      {"monthly", "2024-01-31", "2023-12-01", "2023-12-31", "M2023-12"},
  };
  for (const auto& c : cases) {
    const auto p = report::auto_period(c.mode, c.today);
    ASSERT_TRUE(p) << c.today;
    EXPECT_EQ(p->from, c.from) << c.today;
    EXPECT_EQ(p->to, c.to) << c.today;
    EXPECT_EQ(p->key, c.key) << c.today;
    EXPECT_EQ(p->title, std::string(c.mode) == "weekly" ? "Weekly report" : "Monthly report");
  }
  // Any mode besides the two is off. Matching is case-sensitive, so "Weekly" is refused.
  EXPECT_FALSE(report::auto_period("off", "2024-05-13"));
  EXPECT_FALSE(report::auto_period("Weekly", "2024-05-13"));
}

TEST_F(Reports, ScheduledJobWritesOncePerPeriod) {
  // Two folder levels that do not exist yet. The job must create them.
  const fs::path folder = out_.path() / "deep" / "Reports";
  testing_support::must(
      util::settings_update([&](util::Settings& s) { s.reports_folder = folder.string(); }));
  // The schedule is off by default, so nothing is written.
  EXPECT_FALSE(report::report_auto()) << "off";

  // Monday 2024-06-10: the week of 2024-06-03.
  fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"), acme_);
  testing_support::must(util::settings_update([](util::Settings& s) { s.auto_report = "weekly"; }));
  // On Monday June 10 the week of June 3 to 9 holds the session of June 4.
  const auto path = report::report_auto();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (folder / "Weekly report 2024-06-03 to 2024-06-09.pdf").string());
  expect_qpdf_clean(*path);
  EXPECT_NE(pdftotext(*path).find("Weekly report"), std::string::npos);
  EXPECT_EQ(util::settings_get().last_report, "W2024-23");
  // The key is saved to settings.json on disk, not only held in memory.
  EXPECT_NE(read_text(store_.data() / "settings.json").find("\"last_report\": \"W2024-23\""),
            std::string::npos);
  // A second round in the same period finds its key and writes nothing.
  EXPECT_FALSE(report::report_auto()) << "handled already";

  // Monthly: May holds no session; nothing is written but the month is marked handled.
  testing_support::must(
      util::settings_update([](util::Settings& s) { s.auto_report = "monthly"; }));
  // The month before June is May, which has no session. Only the key changes.
  EXPECT_FALSE(report::report_auto());
  EXPECT_EQ(util::settings_get().last_report, "M2024-05");
  // The folder still holds just the weekly report.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A period whose key settings.json cannot take is written once in this run
// (no second report, no second notice), the record keeps the key the file
// holds, and the key is saved at the next round the file can take it.
TEST_F(Reports, ScheduledJobWritesOnceWhileItsKeyCannotBeSaved) {
  // Uses the same week and session as above, but settings.json cannot be saved during the first
  // rounds.
  const fs::path folder = out_.path() / "Reports";
  fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"), acme_);
  testing_support::must(util::settings_update([&](util::Settings& s) {
    s.auto_report = "weekly";
    s.reports_folder = folder.string();
  }));
  const fs::path settings_file = store_.data() / "settings.json";
  const std::string kept = read_text(settings_file);
  fs::remove(settings_file);
  // With a folder named settings.json, no save of the settings can land.
  fs::create_directories(settings_file / "x");  // a folder in its place: no save lands
  const auto path = report::report_auto();
  ASSERT_TRUE(path);
  // The key could not be saved, so the record still shows none.
  EXPECT_EQ(util::settings_get().last_report, "");
  fs::remove(*path);
  // Even with the file gone, this run remembers the period it wrote and does not write it again.
  EXPECT_FALSE(report::report_auto()) << "written once in this run";
  EXPECT_FALSE(fs::exists(*path));
  fs::remove_all(settings_file);
  // Restores the saved settings, which hold no key yet.
  write_text(settings_file, kept);
  // The next round writes no new report but saves the remembered key.
  EXPECT_FALSE(report::report_auto());
  EXPECT_EQ(util::settings_get().last_report, "W2024-23");
  EXPECT_NE(read_text(settings_file).find("\"last_report\": \"W2024-23\""), std::string::npos);
  // The removed report is not written again.
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(Reports, ScheduledJobRetriesAfterAFailedWrite) {
  fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"), acme_);
  // A regular file used as the reports folder, so no report can be written inside it.
  write_text(file("not-a-folder"), "x");
  testing_support::must(util::settings_update([&](util::Settings& s) {
    s.auto_report = "weekly";
    s.reports_folder = file("not-a-folder").string();
  }));
  // The write fails, so the period stays unmarked and the next round tries again.
  EXPECT_FALSE(report::report_auto());
  EXPECT_EQ(util::settings_get().last_report, "");
  testing_support::must(util::settings_update(
      [&](util::Settings& s) { s.reports_folder = (out_.path() / "ok").string(); }));
  // With a folder that can be written, the same week is written and marked.
  EXPECT_TRUE(report::report_auto());
  EXPECT_EQ(util::settings_get().last_report, "W2024-23");
}

}  // namespace
