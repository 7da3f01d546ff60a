// The counted limits of the two PDFs: the fifteen applications of the summary
// and the last line that fits above the footer.
#include <gtest/gtest.h>

#include <cstdio>

#include "report/report.h"
#include "stats/fixture.h"
#include "support/temp_dir.h"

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

}  // namespace
