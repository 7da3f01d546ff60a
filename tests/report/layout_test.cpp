// Long texts in the two PDFs: every text drawn stays between the margins
// (40 to 555 pt) and clear of every other text on its line, whatever the user typed,
// checked on the content streams and, independently, on poppler's word boxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "db/query.h"
#include "report/report.h"
#include "stats/fixture.h"
#include "support/command.h"
#include "support/must.h"
#include "support/pdf_text.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

using nlohmann::json;
using testing_support::command_output;
using testing_support::gap_between;
using testing_support::must;
using testing_support::pdf_text_boxes;
using testing_support::share_line;
using testing_support::TextBox;
namespace fs = std::filesystem;

// A text of exactly n characters, words of ordinary length.
std::string long_text(size_t n, const std::string& words) {
  std::string out;
  while (out.size() < n) out += (out.empty() ? "" : " ") + words;
  return out.substr(0, n);
}

// The least room the two layouts keep between texts that share a line (two
// cells of a table row; every other pair keeps more).
constexpr float kLeastGap = 10;

void expect_fits(const std::string& what, const std::string& pdf_bytes) {
  const std::vector<TextBox> boxes = pdf_text_boxes(pdf_bytes);
  ASSERT_GT(boxes.size(), 10u) << what;
  constexpr float kEps = 0.01f;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TextBox& a = boxes[i];
    EXPECT_GE(a.x0, 40 - kEps) << what << ": starts left of the margin: " << a.text;
    EXPECT_LE(a.x1, 555 + kEps) << what << ": runs past the margin: " << a.text;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const TextBox& b = boxes[j];
      if (!share_line(a, b)) continue;
      EXPECT_GE(gap_between(a, b), kLeastGap - kEps)
          << what << ": \"" << a.text << "\" and \"" << b.text << "\" are too close";
    }
  }
}

// Poppler's own reading of the file: every word between the margins.
void expect_words_inside(const std::string& what, const fs::path& file) {
  const std::string html = command_output("pdftotext -bbox '" + file.string() + "' -");
  const std::regex word(
      R"rx(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)rx");
  size_t words = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator();
       ++it) {
    ++words;
    EXPECT_GE(std::stod((*it)[1]), 39.5) << what << ": " << (*it)[3];
    EXPECT_LE(std::stod((*it)[2]), 555.5) << what << ": " << (*it)[3];
  }
  EXPECT_GT(words, 10u) << what << html;
}

class LongTexts : public ::testing::TestWithParam<size_t> {
 protected:
  LongTexts() { store_.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00"))); }

  // Writes the file, and keeps a copy for a person to look at when
  // HL_LAYOUT_OUT names a folder.
  fs::path keep(const std::string& name, const std::string& bytes) {
    const fs::path f = out_.path() / name;
    EXPECT_TRUE(report::file_replace(f.string(), bytes));
    if (const char* folder = std::getenv("HL_LAYOUT_OUT"))
      fs::copy_file(f, fs::path(folder) / name, fs::copy_options::overwrite_existing);
    return f;
  }

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  testing_support::TempDir out_;
};

TEST_P(LongTexts, StayOnThePageAndClearOfEachOther) {
  const size_t n = GetParam();
  const std::string name = long_text(n, "Northwind Traders International");
  const std::string unbroken(n, 'M');  // no space to wrap at
  const std::string currency = long_text(n, "US Dollars (USD)");
  testing_support::must(util::settings_update([&](util::Settings& s) {
    s.your_name = name;
    s.currency = currency;
  }));
  const int64_t project = fixture::project(long_text(n, "Website redesign phase"), 22.5);
  must(db::execute("UPDATE projects SET client = ?1", {long_text(n, "Contoso Pharmaceuticals")}));
  must(db::execute("INSERT INTO tasks(uid, name, project_id, created) VALUES ('t', ?1, ?2, 0)",
                   {long_text(n, "Accessibility audit"), project}));
  for (int d = 0; d < 3; ++d) {
    const int64_t start = fixture::at("2024-06-0" + std::to_string(3 + d) + " 09:00");
    const int64_t s = fixture::session("work", start, start + 4140 + d * 3600, project);
    must(db::execute("UPDATE sessions SET task_id = (SELECT id FROM tasks) WHERE id = ?1", {s}));
    fixture::session("break", start + 20000, start + 20600);
    fixture::usage(start, start + 3000, "app" + std::to_string(d),
                   long_text(n, "Visual Studio Code"));
  }
  fixture::session("work", fixture::at("2024-06-05 15:00"), fixture::at("2024-06-05 16:00"));

  const std::string tag = std::to_string(n);
  // The Word export of the same texts, for a person to open (its XML is
  // checked where the exports are).
  must(db::execute("UPDATE sessions SET note = ?1",
                   {long_text(n, "Reviewed the checkout flow with the client")}));
  const fs::path docx = out_.path() / ("export-" + tag + ".docx");
  ASSERT_TRUE(
      report::export_write("docx", "2024-06-03", "2024-06-09", std::nullopt, docx.string()));
  if (const char* folder = std::getenv("HL_LAYOUT_OUT"))
    fs::copy_file(docx, fs::path(folder) / docx.filename(), fs::copy_options::overwrite_existing);
  const std::string summary = report::summary_pdf_bytes("2024-06-03", "2024-06-09", "Work report");
  expect_fits("summary " + tag, summary);
  expect_words_inside("summary " + tag, keep("summary-" + tag + ".pdf", summary));

  const report::InvoiceRequest request = {
      .from = "2024-06-01",
      .to = "2024-06-30",
      .number = long_text(n, "INV-2024-0042"),
      .sender = name,
      .currency = currency,
      .bill_to = long_text(n, "Contoso Pharmaceuticals") + "\n" + long_text(n, "Main Street 1") +
                 "\n" + unbroken + "\nCity",
      .notes = long_text(n, "Payment within 30 days") + "\n" + unbroken};
  const std::string invoice = report::invoice_pdf_bytes(request);
  expect_fits("invoice " + tag, invoice);
  expect_words_inside("invoice " + tag, keep("invoice-" + tag + ".pdf", invoice));
  // The total (25.875 + 48.375 + 70.875 to the cent) is never cut, only the currency before it.
  EXPECT_NE(invoice.find(n > 12 ? "... 145.14) Tj" : " 145.14) Tj"), std::string::npos);
}

// Bill-to and the notes at their length limit on every line they print: four
// and six lines of 2,000 characters. Every word prints, nothing runs off the
// page or over another text, and the table starts below bill-to.
TEST_F(LongTexts, LongestBillToAndNotesPrintWhole) {
  // Numbered words, so each one can be found in what poppler reads back.
  std::vector<std::string> words;
  const auto typed = [&](const std::string& tag) {
    std::string line;
    for (int i = 0; line.size() + 9 <= 1990; ++i) {
      words.push_back(tag + std::to_string(1000 + i));
      line += (line.empty() ? "" : " ") + words.back();
    }
    return line + " " + std::string(2000 - line.size() - 1, '.');
  };
  std::string bill_to;
  std::string notes;
  for (int i = 0; i < 4; ++i) bill_to += (i ? "\n" : "") + typed("b" + std::to_string(i) + "w");
  const std::string last_bill_word = words.back();
  for (int i = 0; i < 6; ++i) notes += (i ? "\n" : "") + typed("n" + std::to_string(i) + "w");
  const int64_t project = fixture::project("Website", 20);
  fixture::session("work", fixture::at("2024-06-03 09:00"), fixture::at("2024-06-03 10:00"),
                   project);

  const std::string bytes = report::invoice_pdf_bytes({.from = "2024-06-01",
                                                       .to = "2024-06-30",
                                                       .number = "7",
                                                       .bill_to = bill_to,
                                                       .notes = notes});
  expect_fits("longest invoice", bytes);
  const fs::path f = keep("invoice-longest.pdf", bytes);
  expect_words_inside("longest invoice", f);
  const std::string text = command_output("pdftotext '" + f.string() + "' -");
  std::istringstream read(text);
  std::set<std::string> read_words{std::istream_iterator<std::string>(read),
                                   std::istream_iterator<std::string>()};
  for (const std::string& w : words) ASSERT_TRUE(read_words.count(w)) << w << " is missing";
  // Bill-to comes before the table, and the table before the total and the notes.
  const size_t last_bill = text.find(last_bill_word);
  ASSERT_NE(last_bill, std::string::npos);
  EXPECT_LT(last_bill, text.find("Description"));
  EXPECT_LT(text.find("Description"), text.find("TOTAL"));
  EXPECT_LT(text.find("TOTAL"), text.find("n0w1000"));

  // A client's long name over two lines and the three lines of the address under it.
  const std::string address = report::invoice_pdf_bytes(
      {.from = "2024-06-01",
       .to = "2024-06-30",
       .number = "8",
       .bill_to = "Forschungsinstitut f\u00FCr angewandte Werkstoffwissenschaften und "
                  "Oberfl\u00E4chentechnik GmbH, "
                  "Abteilung Rechnungswesen\nIndustriestra\u00DFe 127\n79098 Freiburg im "
                  "Breisgau\nDeutschland",
       .notes = "Zahlbar innerhalb von 30 Tagen."});
  expect_fits("invoice with an address", address);
  const fs::path a = keep("invoice-address.pdf", address);
  EXPECT_NE(command_output("pdftotext '" + a.string() + "' -").find("Deutschland"),
            std::string::npos);
}

// Ordinary texts are drawn whole; 65 and 300 characters are cut or wrapped.
INSTANTIATE_TEST_SUITE_P(Lengths, LongTexts, ::testing::Values(12, 65, 300));

}  // namespace
