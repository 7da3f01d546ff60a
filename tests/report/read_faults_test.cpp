// Every document with each read of the database failing in turn, and each
// lock refused: a document is written whole from rows that were read, or
// refused in words with the chosen file left as it was; the scheduled report
// marks its period handled only when its file is whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "report/report.h"
#include "stats/fixture.h"
#include "support/fault_vfs.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Fault;
using testing_support::FaultLoop;
using testing_support::FaultVfs;
using testing_support::must;
using testing_support::read_text;
using testing_support::write_text;

constexpr const char* kFrom = "2024-06-03";
constexpr const char* kTo = "2024-06-09";

struct Document {
  const char* name;
  std::function<util::Result<void>(const std::string& path)> write;
};

std::vector<Document> documents() {
  std::vector<Document> out;
  for (const char* kind : {"csv", "xlsx", "docx", "pdf"}) {
    out.push_back({kind, [kind](const std::string& path) {
                     // As the command runs it: the refusal first, then the file.
                     if (auto refusal = report::export_refusal(kind, kFrom, kTo, std::nullopt)) {
                       return util::Result<void>(util::Error{*refusal});
                     }
                     return report::export_write(kind, kFrom, kTo, std::nullopt, path);
                   }});
  }
  out.push_back({"invoice", [](const std::string& path) {
                   const report::InvoiceRequest request{.from = kFrom, .to = kTo, .currency = "$"};
                   if (auto refusal = report::invoice_refusal(request))
                     return util::Result<void>(util::Error{*refusal});
                   return report::invoice_pdf(request, path);
                 }});
  return out;
}

// The words of a read that failed: another program's lock, or SQLite's reason.
bool told(const std::string& error) {
  return error == db::kInUse || error.rfind("db.unreadable\n", 0) == 0;
}

class ReadFaults : public ::testing::Test {
 protected:
  ReadFaults() {
    store_.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00")));
    const int64_t acme = fixture::project("Acme site", 50);
    fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"),
                     acme);
    fixture::session("break", fixture::at("2024-06-04 10:00"), fixture::at("2024-06-04 10:10"));
    fixture::session("work", fixture::at("2024-06-06 14:00"), fixture::at("2024-06-06 16:30"),
                     acme);
    fixture::usage(fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"), "editor",
                   "Editor");
    fixture::rule("editor", "productive");
    fixture::activity(fixture::at("2024-06-04 09:00"), 50, 60);
  }
  // Every read of the next run reaches the file: a fresh connection's cache
  // is cold. It opens before the point is armed.
  static void cache_cold() { db::connection_reopen(); }
  void scheduled_loop(const Fault& fault);

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  testing_support::TempDir out_;
};

TEST_F(ReadFaults, EachDocumentIsWholeOrRefusedInWords) {
  FaultVfs vfs;
  for (const Document& doc : documents()) {
    SCOPED_TRACE(doc.name);
    const fs::path whole_file = out_.path() / (std::string("whole-") + doc.name);
    cache_cold();
    must(doc.write(whole_file.string()));
    const std::string whole = read_text(whole_file);
    const fs::path folder = out_.path() / doc.name;
    fs::create_directories(folder);
    const fs::path target = folder / "chosen";
    // Locks are not looped here: the connection takes the file's lock when it
    // opens and keeps it, so a document's reads ask for none (see below).
    for (const Fault& fault : testing_support::read_faults()) {
      SCOPED_TRACE(fault.name());
      util::Result<void> written;
      const int points = testing_support::each_fault_point(
          vfs, fault,
          FaultLoop{
              .prepare =
                  [&] {
                    write_text(target, "older document");
                    cache_cold();
                  },
              .run = [&] { written = doc.write(target.string()); },
              .check =
                  [&](bool) {
                    if (written) {
                      EXPECT_EQ(read_text(target), whole) << "written from rows that were not read";
                    } else {
                      EXPECT_TRUE(told(written.error())) << written.error();
                      EXPECT_EQ(read_text(target), "older document");
                    }
                    EXPECT_EQ(
                        std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
                  }});
      EXPECT_GT(points, 0) << "no read reached the file";
    }
  }
}

// The process remembers the period it wrote: each fault has a fixture of its own.
void ReadFaults::scheduled_loop(const Fault& fault) {
  FaultVfs vfs;
  const fs::path folder = out_.path() / "Reports";
  const fs::path file = folder / "Weekly report 2024-06-03 to 2024-06-09.pdf";
  must(util::settings_update([&](util::Settings& s) {
    s.auto_report = "weekly";
    s.reports_folder = folder.string();
  }));
  cache_cold();
  must(report::summary_pdf((out_.path() / "whole.pdf").string(), kFrom, kTo, "Weekly report"));
  const std::string whole = read_text(out_.path() / "whole.pdf");
  std::optional<std::string> written;
  testing_support::each_fault_point(
      vfs, fault,
      FaultLoop{.prepare =
                    [&] {
                      fs::remove_all(folder);
                      cache_cold();
                    },
                .run = [&] { written = report::report_auto(); },
                .check =
                    [&](bool) {
                      const bool file_whole = fs::exists(file) && read_text(file) == whole;
                      EXPECT_EQ(written.has_value(), file_whole);
                      EXPECT_EQ(fs::exists(file), file_whole)
                          << "a report of rows that were not read";
                      EXPECT_EQ(util::settings_get().last_report, file_whole ? "W2024-23" : "");
                    }});
  // The loop ends with the run the armed read no longer reached.
  EXPECT_TRUE(written);
}

TEST_F(ReadFaults, TheScheduledPeriodIsMarkedOnlyWithItsWholeFileAfterAFailedRead) {
  scheduled_loop(Fault::read(EIO));
}

TEST_F(ReadFaults, TheScheduledPeriodIsMarkedOnlyWithItsWholeFileWhileReadsFail) {
  scheduled_loop(Fault::read(EIO).and_later());
}

// Another program's lock held from the open on: whether the program then runs
// on a stand-in or on a file it cannot read, no document is made and the
// words name the other program.
TEST_F(ReadFaults, ALockHeldFromTheOpenOnMakesNoDocument) {
  FaultVfs vfs;
  const fs::path target = out_.path() / "chosen";
  must(util::settings_update([&](util::Settings& s) {
    s.auto_report = "weekly";
    s.reports_folder = (out_.path() / "Reports").string();
  }));
  vfs.arm(1, Fault::busy().and_later());
  cache_cold();
  for (const Document& doc : documents()) {
    write_text(target, "older document");
    const auto written = doc.write(target.string());
    ASSERT_FALSE(written) << doc.name;
    EXPECT_EQ(written.error(), db::kInUse) << doc.name;
    EXPECT_EQ(read_text(target), "older document") << doc.name;
  }
  EXPECT_FALSE(report::report_auto());
  EXPECT_EQ(util::settings_get().last_report, "");
  EXPECT_FALSE(fs::exists(out_.path() / "Reports" / "Weekly report 2024-06-03 to 2024-06-09.pdf"));
  vfs.disarm();
  cache_cold();
}

}  // namespace
