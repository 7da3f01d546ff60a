// The size rule of retention exactly at the limit: a total equal to the limit
// is not above it, so nothing goes, and the walk stops as soon as it gets there.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/query.h"
#include "shots/thread.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kMiB = 1 << 20;

class RetentionSize : public ::testing::Test {
 protected:
  RetentionSize() {
    store_.system().set_now(kNow);
    testing_support::must(util::settings_update([&](util::Settings& s) {
      s.shots_folder = (dir_.path() / "Shots").string();
      s.shots_keep_days = 0;
      s.shots_max_mb = 1;
    }));
  }
  // A stored screenshot of the given recorded size, one second younger than the last.
  int64_t shot(int64_t size) {
    const fs::path folder = dir_.path() / "Shots" / "2023-11-01";
    fs::create_directories(folder);
    const fs::path file = folder / ("10-00-" + std::to_string(10 + counter_) + "-m1.jpg");
    testing_support::write_text(file, "x");
    auto id = db::insert(
        "INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) VALUES (?1, ?2, 1, "
        "0, 0, ?3)",
        {kNow - 100 + counter_++, file.string(), size});
    return id.ok() ? *id : 0;
  }
  std::vector<int64_t> ids() {
    std::vector<int64_t> out;
    for (const auto& r : db::query_json("SELECT id FROM screenshots ORDER BY id"))
      out.push_back(r["id"]);
    return out;
  }

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  testing_support::TempDir dir_;
  int counter_ = 0;
};

TEST_F(RetentionSize, ATotalOfExactlyTheLimitStays) {
  const int64_t a = shot(kMiB / 2);
  const int64_t b = shot(kMiB / 2);
  EXPECT_EQ(shots::retention(util::settings_get()), 0u);
  EXPECT_EQ(ids(), (std::vector<int64_t>{a, b}));
}

TEST_F(RetentionSize, OneByteOverTakesOnlyTheOldest) {
  shot(1);
  const int64_t b = shot(kMiB / 2);
  const int64_t c = shot(kMiB / 2);
  // Without the oldest the total is exactly the limit: the walk stops there.
  EXPECT_EQ(shots::retention(util::settings_get()), 1u);
  EXPECT_EQ(ids(), (std::vector<int64_t>{b, c}));
}

}  // namespace
