// Documents over a database that cannot be read: each refuses in words and
// leaves the chosen file as it was, and the scheduled report leaves its
// period for a round that can read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/query.h"
#include "report/report.h"
#include "stats/fixture.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::must;
using testing_support::read_text;
using testing_support::write_text;

constexpr const char* kFrom = "2024-06-03";
constexpr const char* kTo = "2024-06-09";

// A document as the pages ask for it: the refusal found before a file is
// chosen (nothing when the kind reads nothing then), and the writer.
struct Document {
  const char* name;
  std::function<std::optional<std::string>()> refusal;
  std::function<util::Result<void>(const std::string& path)> write;
};

std::vector<Document> documents() {
  std::vector<Document> out;
  for (const char* kind : {"csv", "xlsx", "docx", "pdf"}) {
    out.push_back({kind, [kind] { return report::export_refusal(kind, kFrom, kTo, std::nullopt); },
                   [kind](const std::string& path) {
                     return report::export_write(kind, kFrom, kTo, std::nullopt, path);
                   }});
  }
  out.push_back({"summary", nullptr, [](const std::string& path) {
                   return report::summary_pdf(path, kFrom, kTo, "Work report");
                 }});
  const report::InvoiceRequest invoice{.from = kFrom, .to = kTo, .currency = "$"};
  out.push_back(
      {"invoice", [invoice] { return report::invoice_refusal(invoice); },
       [invoice](const std::string& path) { return report::invoice_pdf(invoice, path); }});
  return out;
}

bool read_refused(const std::string& error) {
  return error.rfind("db.unreadable\n", 0) == 0;
}

class FailedReads : public ::testing::Test {
 protected:
  FailedReads() {
    store_.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00")));
    fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"),
                     acme_);
    fixture::usage(fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"), "editor",
                   "Editor");
  }

  // tracker.db turned into bytes that are no database under the program,
  // the good file kept aside; the connection then fails every read.
  void database_spoiled() {
    db::CONNECTION.swap_in_memory();  // closed: the log is folded into the file
    fs::copy_file(database(), kept_.path() / "tracker.db", fs::copy_options::overwrite_existing);
    write_text(database(), std::string(8192, 'x'));
    db::connection_reopen();
  }
  void database_mended() {
    db::CONNECTION.swap_in_memory();
    fs::copy_file(kept_.path() / "tracker.db", database(), fs::copy_options::overwrite_existing);
    db::connection_reopen();
  }
  fs::path database() const { return store_.data() / "tracker.db"; }
  fs::path file(const std::string& name) const { return out_.path() / name; }

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  testing_support::TempDir out_;
  testing_support::TempDir kept_;
  int64_t acme_ = fixture::project("Acme site", 50);
};

TEST_F(FailedReads, EveryDocumentRefusesAndLeavesTheChosenFileAsItWas) {
  // Readable, each document is written: the refusals below are the reads'.
  for (const Document& d : documents()) {
    if (d.refusal) {
      EXPECT_FALSE(d.refusal()) << d.name;
    }
    EXPECT_TRUE(d.write(file(std::string("readable-") + d.name).string())) << d.name;
  }
  database_spoiled();
  for (const Document& d : documents()) {
    if (d.refusal) {
      const auto refusal = d.refusal();
      ASSERT_TRUE(refusal) << d.name << ": the user is asked for a file";
      EXPECT_TRUE(read_refused(*refusal)) << d.name << ": " << *refusal;
    }
    const fs::path target = file(std::string("older-") + d.name);
    write_text(target, "older report");
    const auto written = d.write(target.string());
    ASSERT_FALSE(written) << d.name << ": answered as done";
    EXPECT_TRUE(read_refused(written.error())) << d.name << ": " << written.error();
    EXPECT_NE(written.error().find("file is not a database"), std::string::npos) << written.error();
    EXPECT_EQ(read_text(target), "older report") << d.name;
    EXPECT_FALSE(d.write(file(std::string("new-") + d.name).string())) << d.name;
    EXPECT_FALSE(fs::exists(file(std::string("new-") + d.name)))
        << d.name << ": a new file was made";
  }
}

// Another program's lock is told as such, whatever the statement.
TEST(ReadRefusal, NamesTheOtherProgramForALockAndSQLitesWordsOtherwise) {
  const struct {
    int code;
    std::string words;
  } cases[] = {
      {5, std::string(db::kInUse)},                      // SQLITE_BUSY
      {5 | (2 << 8), std::string(db::kInUse)},           // SQLITE_BUSY_SNAPSHOT
      {6, std::string(db::kInUse)},                      // SQLITE_LOCKED
      {10 | (1 << 8), "db.unreadable\ndisk I/O error"},  // SQLITE_IOERR_READ
      {26, "db.unreadable\ndisk I/O error"},             // SQLITE_NOTADB
  };
  for (const auto& c : cases)
    EXPECT_EQ(db::read_refusal(c.code, "disk I/O error").text, c.words) << c.code;
}

TEST_F(FailedReads, ChecksNestAndTellOnlyTheReadsOfTheirOwnTime) {
  const db::ReadCheck outer;
  {
    const db::ReadCheck inner;
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_TRUE(inner.result());
  }
  database_spoiled();
  {
    const db::ReadCheck inner;
    EXPECT_TRUE(db::query_json("SELECT * FROM sessions").empty());
    ASSERT_FALSE(inner.result());
    EXPECT_TRUE(read_refused(inner.result().error()));
  }
  EXPECT_FALSE(outer.result()) << "an inner check's failure is the outer's too";
  database_mended();
  const db::ReadCheck later;
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_TRUE(later.result());
}

// Each read helper tells a check of its failure; the checked forms answer it.
TEST_F(FailedReads, EveryReadHelperTellsTheCheck) {
  database_spoiled();
  const std::vector<std::pair<const char*, std::function<void()>>> reads = {
      {"query_rows",
       [] {
         (void)db::query_rows("SELECT id FROM sessions", {},
                              [](const db::Row& r) { return r.i64(0); });
       }},
      {"query_json", [] { (void)db::query_json("SELECT id FROM sessions"); }},
      {"query_i64", [] { (void)db::query_i64("SELECT COUNT(*) FROM sessions"); }},
      {"kv_get", [] { (void)db::kv_get("heartbeat"); }},
      {"activity_percent", [] { (void)db::activity_percent(0, 100); }},
      {"kind_seconds", [] { (void)db::kind_seconds("work", 0, 100, 100); }},
  };
  for (const auto& [name, read] : reads) {
    const db::ReadCheck check;
    read();
    EXPECT_FALSE(check.result()) << name;
  }
  EXPECT_FALSE(db::query_i64_checked("SELECT COUNT(*) FROM sessions"));
  EXPECT_FALSE(db::query_rows_checked("SELECT id FROM sessions", {},
                                      [](const db::Row& r) { return r.i64(0); }));
}

TEST_F(FailedReads, TheScheduledReportWaitsForARoundThatCanRead) {
  const fs::path folder = out_.path() / "Reports";
  must(util::settings_update([&](util::Settings& s) {
    s.auto_report = "weekly";
    s.reports_folder = folder.string();
  }));
  database_spoiled();
  EXPECT_FALSE(report::report_auto());
  EXPECT_EQ(util::settings_get().last_report, "")
      << "a week that could not be read is no empty week";
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
  database_mended();
  const auto path = report::report_auto();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (folder / "Weekly report 2024-06-03 to 2024-06-09.pdf").string());
  EXPECT_EQ(util::settings_get().last_report, "W2024-23");
}

// tracker.db that cannot be opened: the program runs on a stand-in in
// memory, whose rows are not the user's, and makes no document of them.
TEST_F(FailedReads, AStandInDatabaseMakesNoDocument) {
  write_text(kept_.path() / "blocker", "x");
  setenv("ZQX_DATA", (kept_.path() / "blocker" / "data").c_str(), 1);
  db::connection_reopen();
  ASSERT_TRUE(db::open_problem() && db::open_problem()->in_memory);
  fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"));
  for (const Document& d : documents()) {
    const fs::path target = file(std::string("older-") + d.name);
    write_text(target, "older report");
    const auto written = d.write(target.string());
    ASSERT_FALSE(written) << d.name;
    EXPECT_EQ(written.error(), "db.unreadable\nunable to open database file (Not a directory)")
        << d.name;
    EXPECT_EQ(read_text(target), "older report") << d.name;
  }
  setenv("ZQX_DATA", store_.data().c_str(), 1);
  db::connection_reopen();
}

}  // namespace
