// A screenshot's plain copy at every point where its writing can fail or be
// cut short: the copy's place holds its old bytes or the whole new copy,
// nothing is answered as done that was not, and no temporary stays behind.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app_fixture.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "shots/jpeg.h"
#include "shots/vault.h"
#include "support/child.h"
#include "support/database_locks.h"
#include "util/fail_points.h"
#include "util/files.h"
#include "util/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_text;
using testing_support::write_text;

constexpr const char* kChildData = "HL_EXPORT_CHILD_DATA";
constexpr const char* kChildCutAt = "HL_EXPORT_CHILD_CUT_AT";
constexpr uint64_t kMostPoints = 40;
const std::string kOldCopy = "the copy made before";

class ExportFaults : public AppTest {
 protected:
  ExportFaults() {
    const fs::path shots = store_.data().parent_path() / "Shots";
    must(util::settings_update([&](util::Settings& s) { s.shots_folder = shots.string(); }));
    day_ = shots / "2023-11-14";
    fs::create_directories(day_);
    // Noise, so that the copy takes several pieces, each a write.
    shots::RgbImage noisy{400, 300, shots::Pixels(400 * 300 * 3)};
    for (size_t i = 0; i < noisy.px.size(); ++i)
      noisy.px.data()[i] = static_cast<uint8_t>(i * 7919 % 251);
    jpeg_ = *shots::jpeg_encode(noisy, 90);
    plain_ = stored("10-00-00-m1.jpg", jpeg_, 0);
  }
  int64_t stored(const std::string& name, const std::string& bytes, int encrypted) {
    write_text(day_ / name, bytes);
    return must(db::insert(
        "INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) VALUES (?1, ?2, 1, "
        "?3, 0, ?4)",
        {kNow - 60, (day_ / name).string(), encrypted, static_cast<int64_t>(bytes.size())}));
  }
  // The names in the day folder that are not the stored screenshots nor their copies.
  std::set<std::string> leftovers() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(day_)) {
      const std::string name = entry.path().filename().string();
      if (name.front() == '.') names.insert(name);
    }
    return names;
  }

  fs::path day_;
  std::string jpeg_;
  int64_t plain_ = 0;
};

// Each write, sync and rename of the copy failing once or for good, for a
// plain screenshot (copied in pieces) and a sealed one (opened first).
TEST_F(ExportFaults, AWriteFailingAnywhereKeepsTheOldCopyOrWritesTheWholeNewOne) {
  crypto::Key key;
  const auto keys = crypto::vault_new("pass1", &key);
  const auto sealed_bytes = *crypto::shot_seal(crypto::byte_view(jpeg_), keys.vault_pub);
  const int64_t sealed =
      stored("10-00-01-m1.zqs", std::string(sealed_bytes.begin(), sealed_bytes.end()), 1);
  shots::vault_store(key);
  const struct {
    const char* what;
    int64_t id;
    fs::path copy;
  } sources[] = {{"plain", plain_, day_ / "10-00-00-m1.copy.jpg"},
                 {"sealed", sealed, day_ / "10-00-01-m1.jpg"}};
  for (const auto& source : sources) {
    for (const bool lasting : {false, true}) {
      uint64_t n = 1;
      for (;; ++n) {
        SCOPED_TRACE(std::string(source.what) + ": write " + std::to_string(n) +
                     (lasting ? " and every later one" : "") + " failing");
        ASSERT_LT(n, kMostPoints);
        write_text(source.copy, kOldCopy);
        util::sys::fail_reset();
        util::sys::fail_nth(n, ENOSPC, lasting);
        const Reply reply = invoke("shot_export", {{"id", source.id}});
        const bool reached = util::sys::calls() >= n;
        util::sys::fail_reset();
        EXPECT_EQ(leftovers(), std::set<std::string>{});
        if (reply.value) {
          EXPECT_EQ(*reply.value, source.copy.string());
          EXPECT_EQ(read_text(source.copy), jpeg_);
        } else {
          EXPECT_NE(reply.error.value_or("").find("No space left on device"), std::string::npos)
              << reply.error.value_or("no answer");
          EXPECT_EQ(read_text(source.copy), kOldCopy);
        }
        if (!reached) {
          EXPECT_TRUE(reply.value) << reply.error.value_or("no answer");
          break;
        }
      }
      EXPECT_GT(n, 3u) << "written, synced and renamed";
    }
  }
  shots::vault_lock();
}

// The copy's place a live file of the program (a hard link of tracker.db):
// refused before anything is written. And one that turns into such a link
// after the last check, just before the rename: the rename takes only that
// name, never the database's bytes nor its locks.
TEST_F(ExportFaults, AnExportNeverWritesThroughALiveFile) {
  const fs::path copy = day_ / "10-00-00-m1.copy.jpg";
  const fs::path live = db::file_path();
  sql("INSERT INTO projects(uid, name, created) VALUES ('p', 'Kept', 0)");
  fs::create_hard_link(live, copy);
  EXPECT_EQ(err("shot_export", {{"id", plain_}}), util::kLiveFileError);
  EXPECT_TRUE(fs::equivalent(copy, live));
  EXPECT_TRUE(testing_support::database_locks_held(live));

  fs::remove(copy);
  util::chosen_commit_hook_set([&] {
    std::error_code ec;
    fs::remove(copy, ec);
    fs::create_hard_link(live, copy);
  });
  EXPECT_EQ(ok("shot_export", {{"id", plain_}}), copy.string());
  util::chosen_commit_hook_set(nullptr);
  EXPECT_EQ(read_text(copy), jpeg_);
  EXPECT_FALSE(fs::equivalent(copy, live));
  EXPECT_TRUE(testing_support::database_locks_held(live));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE name = 'Kept'"), 1);
  EXPECT_EQ(leftovers(), std::set<std::string>{});
}

// Not a test: the export in a fresh process on the parent's data folder,
// cut at the write the parent names (ended by SIGKILL there), or run whole.
TEST_F(ExportFaults, DISABLED_CutInThisProcess) {
  const char* data = std::getenv(kChildData);
  const char* cut_at = std::getenv(kChildCutAt);
  if (data == nullptr || cut_at == nullptr) GTEST_SKIP() << "run by a cut loop";
  setenv("ZQX_DATA", data, 1);
  db::connection_reopen();
  util::settings_reset();
  util::sys::fail_reset();
  util::sys::cut_nth(std::stoull(cut_at));
  ::_exit(invoke("shot_export", {{"id", 1}}).value ? 0 : 1);
}

// An export cut short at each of its writes: the old copy or the whole new
// one; what the cut left the next export removes.
TEST_F(ExportFaults, AnExportCutAnywhereKeepsTheOldCopyOrTheWholeNewOne) {
  ASSERT_EQ(plain_, 1);
  const fs::path copy = day_ / "10-00-00-m1.copy.jpg";
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("cut at write " + std::to_string(n));
    ASSERT_LT(n, kMostPoints);
    write_text(copy, kOldCopy);
    const auto child =
        testing_support::run_test_alone("ExportFaults.DISABLED_CutInThisProcess",
                                        {std::string(kChildData) + "=" + store_.data().string(),
                                         std::string(kChildCutAt) + "=" + std::to_string(n)});
    if (child.exit_code == 0) {
      EXPECT_EQ(read_text(copy), jpeg_);
      break;
    }
    ASSERT_EQ(child.exit_code, -1) << child.output;  // the cut's SIGKILL
    const std::string left = read_text(copy);
    EXPECT_TRUE(left == kOldCopy || left == jpeg_) << left.size() << " bytes";
    EXPECT_EQ(ok("shot_export", {{"id", plain_}}), copy.string());
    EXPECT_EQ(read_text(copy), jpeg_);
    EXPECT_EQ(leftovers(), std::set<std::string>{});
  }
  EXPECT_GT(n, 3u);
}

}  // namespace
}  // namespace app_test
