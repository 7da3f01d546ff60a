// The counted limits of the two PDFs: the fifteen applications of the summary
// and the last line that fits above the footer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "db/query.h"
#include "pdf/pdf.h"
#include "report/report.h"
#include "stats/fixture.h"
#include "support/command.h"
#include "support/must.h"
#include "support/pdf_text.h"
#include "support/temp_dir.h"
#include "util/money.h"

namespace {

class PdfLimits : public ::testing::Test {
 protected:
  PdfLimits() { store_.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00"))); }
  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
};

std::string app_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "App%02d", i);
  return name;
}

TEST_F(PdfLimits, TopAppsListFifteenAtMost) {
  for (const int used : {15, 16}) {
    testing_support::FreshStore store;
    store.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00")));
    fixture::session("work", fixture::at("2024-06-03 09:00"), fixture::at("2024-06-03 18:00"));
    // App01 the longest, each next one a minute shorter.
    for (int i = 1; i <= used; ++i) {
      const int64_t start = fixture::at("2024-06-03 09:00");
      fixture::usage(start, start + 3600 - 60 * i, "app" + std::to_string(i), app_name(i));
    }
    const std::string bytes = report::summary_pdf_bytes("2024-06-03", "2024-06-03", "Work report");
    const auto has = [&](const std::string& s) {
      return bytes.find("(" + s + ") Tj") != std::string::npos;
    };
    EXPECT_TRUE(has("App01")) << used;
    EXPECT_TRUE(has("App15")) << used;
    EXPECT_FALSE(has("App16")) << used;
  }
}

// A day is listed when it has work or a break; a break alone is enough.
TEST_F(PdfLimits, ADayWithOnlyABreakIsListed) {
  fixture::session("break", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 09:10"));
  const std::string bytes = report::summary_pdf_bytes("2024-06-03", "2024-06-05", "Work report");
  EXPECT_NE(bytes.find("(Tue 04 Jun 2024) Tj"), std::string::npos);
  EXPECT_EQ(bytes.find("(Mon 03 Jun 2024) Tj"), std::string::npos);
}

// The heading strip ends at 240 and each line takes 19 points, so the 29th
// line would start at 772 and end on the footer's limit at 792: it opens the
// next page instead, under the repeated heading.
TEST_F(PdfLimits, InvoiceLineEndingAtTheFooterLimitGoesOnTheNextPage) {
  for (int i = 0; i < 29; ++i) {
    const int64_t start = fixture::at("2024-04-01 09:00") + i * 86400;
    fixture::session("work", start, start + 3600);
  }
  const std::string bytes = report::invoice_pdf_bytes({.from = "2024-04-01", .to = "2024-04-30"});
  const size_t page_end = bytes.find("(Page 1) Tj");
  ASSERT_NE(page_end, std::string::npos);
  // The 28th line is the last of page 1 (y 753); the 29th is the first row of page 2 (y 60).
  const size_t line28 = bytes.find("48.00 76.00 Td (2024-04-28)");
  const size_t line29 = bytes.find("48.00 769.00 Td (2024-04-29)");
  EXPECT_LT(line28, page_end);
  ASSERT_NE(line29, std::string::npos);
  EXPECT_GT(line29, page_end);
}

std::string pdf_text(const std::string& bytes, const std::string& name) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / name;
  std::ofstream(file, std::ios::binary) << bytes;
  std::string text = testing_support::command_output("pdftotext '" + file.string() + "' -");
  std::filesystem::remove(file);
  return text;
}

// Each figure the bounds allow prints whole inside its column, at the rows'
// 9 pt: the largest
// rate; a day's invoice line of the longest hours at it (a line holds the
// sessions that start that day: one to the day's last minute and one of 24
// hours from there); the money of the longest range a summary covers, worked
// whole at that rate; and the summary's cards.
TEST_F(PdfLimits, FiguresAtTheBoundsPrintWholeInsideTheirColumns) {
  const int64_t top = fixture::project("Top", util::kMaxRate);
  // 400 days of 24 hours, 2023-05-07 to 2024-06-09.
  testing_support::must(
      db::execute("WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < 399) "
                  "INSERT INTO sessions(uid, kind, start, end, project_id) "
                  "SELECT 's' || i, 'work', ?1 + i * 86400, ?1 + (i + 1) * 86400, ?2 FROM d",
                  {fixture::at("2023-05-07 00:00"), top}));
  fixture::session("work", fixture::at("2023-05-01 00:00"), fixture::at("2023-05-01 23:59"), top);
  fixture::session("work", fixture::at("2023-05-01 23:59"), fixture::at("2023-05-02 23:59"), top);

  // The invoice's columns (Date, Description, Hours, Rate, Amount) from 48 to 563; a figure ends
  // 8 points before its column's right edge.
  const float kRate[2] = {48 + 75 + 205 + 60, 48 + 75 + 205 + 60 + 80};
  const float kAmount[2] = {kRate[1], 563};
  // The first text that is exactly `shown` (after the first that is `after`,
  // when given) stands inside its column at the rows' size: a figure set
  // smaller to fit reads as less than the others.
  const auto inside = [](const std::string& bytes, const std::string& shown,
                         const float(&column)[2], const std::string& after = "") {
    const auto boxes = testing_support::pdf_text_boxes(bytes);
    auto at = boxes.begin();
    if (!after.empty()) {
      at = std::find_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b.text == after; });
      if (at == boxes.end()) return ::testing::AssertionFailure() << after << " is not printed";
    }
    at = std::find_if(at, boxes.end(), [&](const auto& b) { return b.text == shown; });
    if (at == boxes.end()) return ::testing::AssertionFailure() << shown << " is not printed whole";
    if (at->size != 9)
      return ::testing::AssertionFailure() << shown << " is set at " << at->size << " pt";
    if (at->x0 < column[0] || at->x1 > column[1] - 8 + 0.01f)
      return ::testing::AssertionFailure() << shown << " spans " << at->x0 << ".." << at->x1
                                           << " outside " << column[0] << ".." << column[1];
    return ::testing::AssertionSuccess();
  };

  const std::string longest =
      report::invoice_pdf_bytes({.from = "2023-05-01", .to = "2023-05-01", .currency = "$"});
  EXPECT_TRUE(inside(longest, "1000000000.00", kRate));
  EXPECT_TRUE(inside(longest, "47983333333.33", kAmount));
  const std::string longest_text = pdf_text(longest, "longest.pdf");
  EXPECT_NE(longest_text.find("47.98"), std::string::npos) << longest_text;
  EXPECT_NE(longest_text.find("$ 47983333333.33"), std::string::npos) << longest_text;
  EXPECT_EQ(longest_text.find("..."), std::string::npos) << longest_text;

  const std::string year =
      report::invoice_pdf_bytes({.from = "2023-05-07", .to = "2024-06-09", .currency = "$"});
  EXPECT_TRUE(inside(year, "24000000000.00", kAmount));
  const std::string year_text = pdf_text(year, "year.pdf");
  EXPECT_NE(year_text.find("$ 9600000000000.00"), std::string::npos) << "the total";
  EXPECT_EQ(year_text.find("..."), std::string::npos);

  // The summary's daily table: ..., Score, Earned; its projects table: ..., Time, Earned.
  const float kDayEarned[2] = {563 - 90, 563};
  const float kProjectEarned[2] = {563 - 90, 563};
  const std::string summary = report::summary_pdf_bytes("2023-05-07", "2024-06-09", "Work report");
  EXPECT_TRUE(inside(summary, "24000000000.00", kDayEarned));
  EXPECT_TRUE(inside(summary, "9600000000000.00", kDayEarned, "Total")) << "the total row";
  EXPECT_TRUE(inside(summary, "9600000000000.00", kProjectEarned, "Project"));
  const std::string summary_text = pdf_text(summary, "summary.pdf");
  EXPECT_NE(summary_text.find("$ 9600000000000.00"), std::string::npos) << "the EARNED card";
  EXPECT_EQ(summary_text.find("..."), std::string::npos) << summary_text.substr(0, 2000);
  EXPECT_EQ(summary_text.find("$ -"), std::string::npos);
}

}  // namespace
