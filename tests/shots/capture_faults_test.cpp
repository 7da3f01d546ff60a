// A capture's files and rows at every point where a write can fail or be cut
// short: each screenshot file has its row and each row its file, or neither
// is there, and no file under a screenshot's name is left half written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "crypto/crypto.h"
#include "db/connection.h"
#include "db/query.h"
#include "shots/capture.h"
#include "shots/files.h"
#include "support/child.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"
#include "util/fail_points.h"
#include "util/settings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Fault;

constexpr const char* kChildData = "HL_SHOT_CHILD_DATA";
constexpr const char* kChildSealed = "HL_SHOT_CHILD_SEALED";
constexpr const char* kChildCutAt = "HL_SHOT_CHILD_CUT_AT";
constexpr uint64_t kMostPoints = 40;

class CaptureFaults : public ::testing::Test {
 protected:
  CaptureFaults() {
    store_.system().set_now(1'700'000'000.25);  // 2023-11-14 22:13:20 UTC
    store_.system().set_monitors({{0, 0, 320, 200, true}, {320, 0, 200, 160, false}});
  }

  // The capture's settings for the data folder `data` (a fresh process's, or
  // this one's), plain or sealed to a fixed vault.
  static util::Settings settings_for(const fs::path& data, bool sealed) {
    util::Settings s = util::settings_get();
    s.shots_folder = (data.parent_path() / "Shots").string();
    s.shots_encrypt = sealed;
    if (sealed) {
      static const std::string pub = crypto::vault_new("password").vault_pub;
      s.vault_pub = pub;
      // The capture checks the stored key too (a password reset may race it).
      EXPECT_TRUE(util::settings_update([&](util::Settings& stored) { stored.vault_pub = pub; }));
    }
    return s;
  }
  fs::path day() const { return store_.data().parent_path() / "Shots" / "2023-11-14"; }

  // Files under a screenshot's name in the day folder with their sizes, and
  // the temporaries beside them.
  std::map<std::string, uintmax_t> shot_files(std::set<std::string>* temporaries = nullptr) const {
    std::map<std::string, uintmax_t> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(day(), ec)) {
      const std::string name = entry.path().filename().string();
      if (shots::shot_name_ours(name)) {
        files[entry.path().string()] = entry.file_size();
      } else if (temporaries != nullptr) {
        temporaries->insert(name);
      }
    }
    return files;
  }
  std::map<std::string, uintmax_t> shot_rows() const {
    std::map<std::string, uintmax_t> rows;
    for (const auto& row : db::query_json("SELECT path, size FROM screenshots")) {
      rows[row["path"].get<std::string>()] = row["size"].get<uintmax_t>();
    }
    return rows;
  }

  // Every file has its row and every row its file, of the size recorded;
  // `count` of them. Temporaries only where a cut may leave them.
  void expect_files_and_rows(unsigned count, bool temporaries_allowed) const {
    std::set<std::string> temporaries;
    const auto files = shot_files(&temporaries);
    EXPECT_EQ(files, shot_rows());
    EXPECT_EQ(files.size(), count);
    if (!temporaries_allowed) {
      EXPECT_TRUE(temporaries.empty()) << *temporaries.begin();
    }
  }
  void clear() const {
    ASSERT_TRUE(db::execute("DELETE FROM screenshots"));
    std::error_code ec;
    fs::remove_all(day(), ec);
  }

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
};

// Each of the capture's own file writes failing once or for good (a full
// disk, a failing device): the monitors it reached are kept whole, each with
// its row, the others leave nothing.
TEST_F(CaptureFaults, AFileWriteFailingAnywhereLeavesFilesAndRowsTogether) {
  for (const bool sealed : {false, true}) {
    for (const bool lasting : {false, true}) {
      for (const int error : {ENOSPC, EIO}) {
        uint64_t n = 1;
        for (;; ++n) {
          SCOPED_TRACE(std::string(sealed ? "sealed" : "plain") + ", write " + std::to_string(n) +
                       (lasting ? " and every later one" : "") + " failing with " +
                       std::to_string(error));
          ASSERT_LT(n, kMostPoints);
          clear();
          const util::Settings settings = settings_for(store_.data(), sealed);
          util::sys::fail_reset();
          util::sys::fail_nth(n, error, lasting);
          const auto taken = shots::shot_capture(settings);
          const bool reached = util::sys::calls() >= n;
          util::sys::fail_reset();
          expect_files_and_rows(taken.count, false);
          if (!reached) {
            EXPECT_EQ(taken.count, 2u);
            break;
          }
          EXPECT_LT(taken.count, 2u);
        }
        EXPECT_GE(n - 1, 6u) << "each of the two files is written, synced and linked";
      }
    }
  }
}

// Each of SQLite's writes of the rows failing: a file whose row was not
// written goes again.
TEST_F(CaptureFaults, ARowWriteFailingAnywhereLeavesFilesAndRowsTogether) {
  testing_support::FaultVfs vfs;
  for (const bool sealed : {false, true}) {
    for (const Fault& fault : {Fault::full(), Fault::io(EIO), Fault::full().and_later()}) {
      SCOPED_TRACE(std::string(sealed ? "sealed, " : "plain, ") + fault.name());
      const util::Settings settings = settings_for(store_.data(), sealed);
      shots::CaptureResult taken;
      const int points = testing_support::each_fault_point(
          vfs, fault,
          {[&] { clear(); }, [&] { taken = shots::shot_capture(settings); },
           [&](bool fired) {
             expect_files_and_rows(taken.count, false);
             if (!fired) {
               EXPECT_EQ(taken.count, 2u);
             }
           }});
      EXPECT_GT(points, 1);
    }
  }
}

// Not a test: a capture in a fresh process on the parent's data folder, cut
// at the write the parent names (ended by SIGKILL there), or run whole.
TEST_F(CaptureFaults, DISABLED_CutInThisProcess) {
  const char* data = std::getenv(kChildData);
  const char* sealed = std::getenv(kChildSealed);
  const char* cut_at = std::getenv(kChildCutAt);
  if (data == nullptr || sealed == nullptr || cut_at == nullptr)
    GTEST_SKIP() << "run by a cut loop";
  setenv("ZQX_DATA", data, 1);
  db::connection_reopen();
  const util::Settings settings = settings_for(data, std::string(sealed) == "1");
  util::sys::fail_reset();
  util::sys::cut_nth(std::stoull(cut_at));
  ::_exit(shots::shot_capture(settings).count == 2 ? 0 : 1);
}

// A capture cut short at each of its file writes: no file under a
// screenshot's name without its row; what the cut left (a temporary) the
// next capture in the folder removes.
TEST_F(CaptureFaults, ACaptureCutAnywhereLeavesFilesAndRowsTogether) {
  for (const bool sealed : {false, true}) {
    const util::Settings settings = settings_for(store_.data(), sealed);
    uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(sealed ? "sealed" : "plain") + ", cut at write " +
                   std::to_string(n));
      ASSERT_LT(n, kMostPoints);
      clear();
      const auto child =
          testing_support::run_test_alone("CaptureFaults.DISABLED_CutInThisProcess",
                                          {std::string(kChildData) + "=" + store_.data().string(),
                                           std::string(kChildSealed) + "=" + (sealed ? "1" : "0"),
                                           std::string(kChildCutAt) + "=" + std::to_string(n)});
      if (child.exit_code == 0) {
        expect_files_and_rows(2, false);
        break;
      }
      ASSERT_EQ(child.exit_code, -1) << child.output;  // the cut's SIGKILL
      const unsigned kept = static_cast<unsigned>(shot_files().size());
      expect_files_and_rows(kept, true);
      EXPECT_LT(kept, 2u);
      const auto again = shots::shot_capture(settings);
      EXPECT_EQ(again.count, 2u);
      expect_files_and_rows(kept + 2, false);
    }
    EXPECT_GE(n - 1, 6u) << "each of the two files is written, synced and linked";
  }
}

}  // namespace
