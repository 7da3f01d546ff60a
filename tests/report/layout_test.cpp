// Long texts in the two PDFs: every text drawn stays between the margins
// (40 to 555 pt) and clear of every other text, whatever the user typed,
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
#include "support/temp_dir.h"
#include "util/settings.h"
#include "support/must.h"

namespace {

using nlohmann::json;
using testing_support::command_output;
namespace fs = std::filesystem;

// A text of exactly n characters, words of ordinary length.
std::string long_text(size_t n, const std::string& words) {
  std::string out;
  while (out.size() < n) out += (out.empty() ? "" : " ") + words;
  return out.substr(0, n);
}

struct Box {
  std::string text;
  int page = 0;
  float x0, y0, x1, y1;  // top-left origin, y downwards
};

// WinAnsi bytes of a drawn string back to UTF-8, so the writer's width
// tables can measure them.
std::string utf8_of(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b == 0x80) {
      out += "\u20AC";
    } else if (b >= 0xA0) {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else {
      ADD_FAILURE() << "unexpected byte " << int(b);
    }
  }
  return out;
}

// Every text operator of the file: its box from the baseline, with the
// fonts' ascender (718) and descender (207) in thousandths of the size.
std::vector<Box> text_boxes(const std::string& pdf_bytes) {
  std::vector<Box> out;
  int page = 0;
  const std::regex op(R"(^BT /F([12]) ([0-9.]+) Tf [0-9. ]+ rg ([0-9.-]+) ([0-9.-]+) Td \((.*)\) Tj ET$)");
  size_t at = 0;
  while (at < pdf_bytes.size()) {
    size_t end = pdf_bytes.find('\n', at);
    if (end == std::string::npos) end = pdf_bytes.size();
    const std::string line = pdf_bytes.substr(at, end - at);
    at = end + 1;
    if (line == "stream") ++page;
    std::smatch m;
    if (!std::regex_match(line, m, op)) {
      if (line.rfind("BT ", 0) == 0) ADD_FAILURE() << "unread text operator: " << line;
      continue;
    }
    std::string bytes;
    const std::string escaped = m[5];
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] != '\\') {
        bytes += escaped[i];
      } else if (i + 3 < escaped.size() && std::isdigit(static_cast<unsigned char>(escaped[i + 1]))) {
        bytes += static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        bytes += escaped[++i];
      }
    }
    if (bytes.empty()) continue;
    const bool bold = m[1] == "2";
    const float size = std::stof(m[2]);
    const float x = std::stof(m[3]);
    const float baseline = 842 - std::stof(m[4]);
    const std::string text = utf8_of(bytes);
    out.push_back({text, page, x, baseline - 0.718f * size, x + pdf::text_width(text, size, bold),
                   baseline + 0.207f * size});
  }
  return out;
}

void expect_fits(const std::string& what, const std::string& pdf_bytes) {
  const std::vector<Box> boxes = text_boxes(pdf_bytes);
  ASSERT_GT(boxes.size(), 10u) << what;
  constexpr float kEps = 0.01f;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    EXPECT_GE(a.x0, 40 - kEps) << what << ": starts left of the margin: " << a.text;
    EXPECT_LE(a.x1, 555 + kEps) << what << ": runs past the margin: " << a.text;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const Box& b = boxes[j];
      const bool overlap = a.page == b.page && a.x0 < b.x1 - kEps && b.x0 < a.x1 - kEps && a.y0 < b.y1 - kEps &&
                           b.y0 < a.y1 - kEps;
      EXPECT_FALSE(overlap) << what << ": \"" << a.text << "\" and \"" << b.text << "\" overlap";
    }
  }
}

// Poppler's own reading of the file: every word between the margins.
void expect_words_inside(const std::string& what, const fs::path& file) {
  const std::string html = command_output("pdftotext -bbox '" + file.string() + "' -");
  const std::regex word(R"rx(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)rx");
  size_t words = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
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
  (void)db::execute("UPDATE projects SET client = ?1", {long_text(n, "Contoso Pharmaceuticals")});
  (void)db::execute("INSERT INTO tasks(uid, name, project_id, created) VALUES ('t', ?1, ?2, 0)",
                    {long_text(n, "Accessibility audit"), project});
  for (int d = 0; d < 3; ++d) {
    const int64_t start = fixture::at("2024-06-0" + std::to_string(3 + d) + " 09:00");
    const int64_t s = fixture::session("work", start, start + 4140 + d * 3600, project);
    (void)db::execute("UPDATE sessions SET task_id = (SELECT id FROM tasks) WHERE id = ?1", {s});
    fixture::session("break", start + 20000, start + 20600);
    fixture::usage(start, start + 3000, "app" + std::to_string(d), long_text(n, "Visual Studio Code"));
  }
  fixture::session("work", fixture::at("2024-06-05 15:00"), fixture::at("2024-06-05 16:00"));

  const std::string tag = std::to_string(n);
  // The Word export of the same texts, for a person to open (its XML is
  // checked where the exports are).
  (void)db::execute("UPDATE sessions SET note = ?1", {long_text(n, "Reviewed the checkout flow with the client")});
  const fs::path docx = out_.path() / ("export-" + tag + ".docx");
  ASSERT_TRUE(report::export_write("docx", "2024-06-03", "2024-06-09", std::nullopt, docx.string()));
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
      .bill_to = long_text(n, "Contoso Pharmaceuticals") + "\n" + long_text(n, "Main Street 1") + "\n" + unbroken +
                 "\nCity",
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
  fixture::session("work", fixture::at("2024-06-03 09:00"), fixture::at("2024-06-03 10:00"), project);

  const std::string bytes = report::invoice_pdf_bytes(
      {.from = "2024-06-01", .to = "2024-06-30", .number = "7", .bill_to = bill_to, .notes = notes});
  expect_fits("longest invoice", bytes);
  const fs::path f = keep("invoice-longest.pdf", bytes);
  expect_words_inside("longest invoice", f);
  const std::string text = command_output("pdftotext '" + f.string() + "' -");
  std::istringstream read(text);
  std::set<std::string> read_words{std::istream_iterator<std::string>(read), std::istream_iterator<std::string>()};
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
       .bill_to = "Forschungsinstitut f\u00FCr angewandte Werkstoffwissenschaften und Oberfl\u00E4chentechnik GmbH, "
                  "Abteilung Rechnungswesen\nIndustriestra\u00DFe 127\n79098 Freiburg im Breisgau\nDeutschland",
       .notes = "Zahlbar innerhalb von 30 Tagen."});
  expect_fits("invoice with an address", address);
  const fs::path a = keep("invoice-address.pdf", address);
  EXPECT_NE(command_output("pdftotext '" + a.string() + "' -").find("Deutschland"), std::string::npos);
}

// Ordinary texts are drawn whole; 65 and 300 characters are cut or wrapped.
INSTANTIATE_TEST_SUITE_P(Lengths, LongTexts, ::testing::Values(12, 65, 300));

}  // namespace
