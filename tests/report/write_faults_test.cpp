// The documents' own file writes failing at every point, once and for good:
// the file the user chose holds its old bytes or the whole new document, and
// the scheduled report's period is marked handled only once its file is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"
#include "stats/fixture.h"
#include "support/fail_points.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::must;
using testing_support::read_text;
using testing_support::write_text;

// The same range goes to every document writer, so each faulted write can be compared byte for
// byte with the fault-free reference write.
constexpr const char* kFrom = "2024-06-03";
constexpr const char* kTo = "2024-06-09";

// One injected system-call fault: the errno to return, and whether every later call keeps failing
// (sticky) or only the chosen one.
struct Failure {
  int error;
  bool sticky;
};
// Two one-shot faults and one sticky fault, so each fail point is tried with an error that clears
// and with one that persists through any retry or cleanup.
constexpr Failure kFailures[] = {{ENOSPC, false}, {EIO, false}, {EDQUOT, true}};

std::string failure_name(const Failure& f) {
  return std::to_string(f.error) + (f.sticky ? " and every later call" : " once");
}

// Sorted file names in folder, or empty if the folder is missing; sorting lets the listing be
// compared with an expected vector regardless of directory order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A week of work with a note, a break and an application, at a frozen clock.
class Week {
 public:
  Week() {
    // The clock is set after the fixture sessions end, so the scheduled report treats the period
    // as finished.
    store_.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00")));
    const int64_t acme = fixture::project("Acme site", 50);
    fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"),
                     acme);
    fixture::session("break", fixture::at("2024-06-04 10:00"), fixture::at("2024-06-04 10:10"));
    fixture::usage(fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"), "editor",
                   "Editor");
  }
  const fs::path& data() const { return store_.data(); }

 private:
  // tz_ is declared before store_, so the UTC zone is set up before the store is built and is torn
  // down after it.
  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
};

struct Chosen {
  const char* name;
  std::function<util::Result<void>(const std::string& path)> write;
};

// Each export format and the invoice become a function of the target path only, so one loop drives
// all five documents.
std::vector<Chosen> chosen_documents() {
  std::vector<Chosen> out;
  for (const char* kind : {"csv", "xlsx", "docx", "pdf"}) {
    out.push_back({kind, [kind](const std::string& path) {
                     return report::export_write(kind, kFrom, kTo, std::nullopt, path);
                   }});
  }
  out.push_back({"invoice", [](const std::string& path) {
                   return report::invoice_pdf({.from = kFrom, .to = kTo, .currency = "$"}, path);
                 }});
  return out;
}

TEST(DocumentWriteFaults, TheChosenFileHoldsItsOldBytesOrTheWholeDocument) {
  const Week week;
  testing_support::TempDir out;
  for (const Chosen& doc : chosen_documents()) {
    SCOPED_TRACE(doc.name);
    const fs::path whole_file = out.path() / (std::string("whole-") + doc.name);
    util::sys::fail_reset();
    // A fault-free write gives the reference bytes and, through calls(), the number of points
    // where a fault can be injected.
    must(doc.write(whole_file.string()));
    const uint64_t points = util::sys::calls();
    ASSERT_GE(points, 3u) << "the bytes, the sync, the rename";
    const std::string whole = read_text(whole_file);
    const fs::path folder = out.path() / doc.name;
    fs::create_directories(folder);
    const fs::path target = folder / "chosen";
    for (const Failure& failure : kFailures) {
      // Every point from 1 to points is faulted once per failure kind; with points at 3, that
      // makes nine runs for each document.
      for (uint64_t n = 1; n <= points; ++n) {
        SCOPED_TRACE("point " + std::to_string(n) + ", errno " + failure_name(failure));
        // The target is reset each round, so a success from the previous round cannot pass the
        // old-bytes check.
        write_text(target, "older document");
        util::sys::fail_reset();
        util::sys::fail_nth(n, failure.error, failure.sticky);
        const auto written = doc.write(target.string());
        // Fail points are reset right after the write, so the test's own reads and directory
        // listing are never faulted.
        util::sys::fail_reset();
        if (written) {
          EXPECT_EQ(read_text(target), whole);
        } else {
          EXPECT_EQ(read_text(target), "older document");
          // rfind at position 0 checks that the error starts with the target path and ": ".
          EXPECT_EQ(written.error().rfind(target.string() + ": ", 0), 0u) << written.error();
        }
        EXPECT_EQ(entries(folder), std::vector<std::string>{"chosen"})
            << "a temporary stayed beside the file";
      }
    }
  }
}

// One period at a time: the process remembers the period it wrote, so every
// run of the job starts in a data folder of its own.
struct Scheduled {
  Week week;
  // Each Scheduled owns a fresh Week and store, so its Reports folder starts empty.
  fs::path folder = week.data().parent_path() / "Reports";
  fs::path file = folder / "Weekly report 2024-06-03 to 2024-06-09.pdf";
  Scheduled() {
    // Weekly reports are enabled before any fail point is armed, so this settings write is never
    // the faulted call.
    must(util::settings_update([&](util::Settings& s) {
      s.auto_report = "weekly";
      s.reports_folder = folder.string();
    }));
  }
  // The period as the settings file on the disk holds it.
  std::string saved_key() const {
    // Parsing the file on disk rather than the in-memory settings catches a key that was set but
    // never saved.
    return must(util::settings_parse(read_text(week.data() / "settings.json"))).last_report;
  }
};

TEST(DocumentWriteFaults, TheScheduledPeriodIsMarkedOnlyOnceItsFileIsWhole) {
  std::string whole;
  uint64_t points = 0;
  {
    // One clean run gives the reference report and the total count of fail points, including the
    // settings save after the report.
    const Scheduled job;
    util::sys::fail_reset();
    ASSERT_TRUE(report::report_auto());
    points = util::sys::calls();
    whole = read_text(job.file);
    ASSERT_EQ(job.saved_key(), "W2024-23");
  }
  ASSERT_GE(points, 5u) << "the report's bytes, sync and rename, then the settings file";
  for (const Failure& failure : kFailures) {
    for (uint64_t n = 1; n <= points; ++n) {
      SCOPED_TRACE("point " + std::to_string(n) + ", errno " + failure_name(failure));
      const Scheduled job;
      util::sys::fail_reset();
      util::sys::fail_nth(n, failure.error, failure.sticky);
      const auto written = report::report_auto();
      util::sys::fail_reset();
      // A missing file and a file with any other bytes both count as not whole.
      const bool file_whole = fs::exists(job.file) && read_text(job.file) == whole;
      EXPECT_EQ(entries(job.folder), file_whole
                                         ? std::vector<std::string>{job.file.filename().string()}
                                         : std::vector<std::string>{})
          << "a document cut short, or a temporary, stayed";
      // report_auto must return success exactly when the report file is whole.
      EXPECT_EQ(written.has_value(), file_whole) << "answered as written";
      if (!file_whole) {
        // With no whole file, the key stays empty both in memory and on disk, so a later run still
        // covers this period.
        EXPECT_EQ(util::settings_get().last_report, "");
        EXPECT_EQ(job.saved_key(), "");
      }
      // With room again, the next round ends where a whole run ends.
      (void)report::report_auto();
      EXPECT_EQ(read_text(job.file), whole);
      EXPECT_EQ(job.saved_key(), "W2024-23");
      EXPECT_EQ(util::settings_get().last_report, "W2024-23");
    }
  }
}

}  // namespace
