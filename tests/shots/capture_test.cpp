// Captures through the fake platform: monitor order and numbers, names and
// rows, sizes, the same-second suffix, failures that skip a monitor or all.
#include "shots/capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "crypto/crypto.h"
#include "db/query.h"
#include "shots/image.h"
#include "shots/jpeg.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/random.h"
#include "util/settings/settings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::MonitorRect;

class Capture : public ::testing::Test {
 protected:
  Capture() {
    store_.system().set_now(1'700'000'000.25);  // 2023-11-14 22:13:20 UTC
    settings_ = util::settings_get();
    settings_.shots_folder = (dir_.path() / "Shots").string();
  }
  json rows() {
    return db::query_json(
        "SELECT ts, path, monitor, encrypted, blurred, size FROM screenshots ORDER BY id");
  }
  fs::path day() { return dir_.path() / "Shots" / "2023-11-14"; }
  std::pair<int, int> jpeg_size(const fs::path& p) {
    const auto img = shots::jpeg_decode(testing_support::read_text(p));
    return img ? std::make_pair(img->width, img->height) : std::make_pair(0, 0);
  }

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  testing_support::TempDir dir_;
  util::Settings settings_;
};

TEST(MonitorOrder, PrimaryThenLeftThenTop) {
  std::vector<MonitorRect> list = {{1920, 0, 10, 10, false},
                                   {0, 500, 10, 10, false},
                                   {0, 0, 10, 10, false},
                                   {3000, 0, 10, 10, true},
                                   {0, 0, 10, 20, false}};
  std::stable_sort(list.begin(), list.end(), shots::monitor_order);
  EXPECT_EQ(list, (std::vector<MonitorRect>{{3000, 0, 10, 10, true},
                                            {0, 0, 10, 10, false},
                                            {0, 0, 10, 20, false},
                                            {0, 500, 10, 10, false},
                                            {1920, 0, 10, 10, false}}));
}

TEST_F(Capture, EveryMonitorPrimaryFirstWithFilesAndRows) {
  // The primary monitor on the right is m1; a monitor of size 0 keeps its number.
  store_.system().set_monitors(
      {{0, 0, 1280, 1024, false}, {3200, 0, 3840, 2160, true}, {1280, 0, 0, 900, false}});
  settings_.shots_blur = true;
  const auto r = shots::shot_capture(settings_);
  EXPECT_EQ(r.count, 2u);
  EXPECT_FALSE(r.vault_missing);
  const json got = rows();
  ASSERT_EQ(got.size(), 2u);
  const fs::path m1 = day() / "22-13-20-m1.jpg";
  const fs::path m2 = day() / "22-13-20-m2.jpg";
  EXPECT_EQ(got[0]["path"], m1.string());
  EXPECT_EQ(got[1]["path"], m2.string());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i]["ts"], 1'700'000'000);
    EXPECT_EQ(got[i]["monitor"], i + 1);
    EXPECT_EQ(got[i]["encrypted"], 0);
    EXPECT_EQ(got[i]["blurred"], 1);
    EXPECT_EQ(got[i]["size"], fs::file_size(got[i]["path"].get<std::string>()));
  }
  EXPECT_EQ(jpeg_size(m1), std::make_pair(1920, 1080)) << "3840 x 2160 is capped to 1920 wide";
  EXPECT_EQ(jpeg_size(m2), std::make_pair(1280, 1024));
  EXPECT_FALSE(fs::exists(day() / "22-13-20-m3.jpg"));

  // Private to the user: files 0600, the day folder 0700.
  struct stat st {};
  ASSERT_EQ(stat(m1.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(day().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same second again: every name gets the first free suffix.
  EXPECT_EQ(shots::shot_capture(settings_).count, 2u);
  EXPECT_EQ(shots::shot_capture(settings_).count, 2u);
  EXPECT_TRUE(fs::exists(day() / "22-13-20-m1-1.jpg"));
  EXPECT_TRUE(fs::exists(day() / "22-13-20-m2-2.jpg"));
  EXPECT_EQ(rows().size(), 6u);
}

TEST_F(Capture, PrimaryOnlyAndSkippedMonitors) {
  store_.system().set_monitors(
      {{0, 0, 800, 600, false}, {800, 0, 1920, 1200, true}, {2720, 0, 640, 480, false}});
  settings_.shots_all_monitors = false;
  EXPECT_EQ(shots::shot_capture(settings_).count, 1u);
  EXPECT_EQ(rows()[0]["path"], (day() / "22-13-20-m1.jpg").string());
  EXPECT_EQ(jpeg_size(day() / "22-13-20-m1.jpg"), std::make_pair(1920, 1200))
      << "1920 wide stays as it is";

  // A monitor that cannot be read is skipped; the others go on.
  settings_.shots_all_monitors = true;
  store_.system().set_capture_fails(0, true);
  store_.system().set_now(1'700'000'001);
  EXPECT_EQ(shots::shot_capture(settings_).count, 2u);
  EXPECT_TRUE(fs::exists(day() / "22-13-21-m1.jpg"));
  EXPECT_FALSE(fs::exists(day() / "22-13-21-m2.jpg"));
  EXPECT_TRUE(fs::exists(day() / "22-13-21-m3.jpg"));

  // No monitor at all: nothing, but the day folder is there.
  store_.system().set_monitors({});
  EXPECT_EQ(shots::shot_capture(settings_).count, 0u);
}

TEST_F(Capture, SealedForTheVaultKey) {
  const crypto::Key secret(util::random32());
  const crypto::Key pub = crypto::x25519_public(secret);
  settings_.shots_encrypt = true;
  settings_.shots_blur = true;
  settings_.vault_pub = crypto::base64_encode(pub.span());
  // A capture records a sealed file only while its key is still the vault's.
  testing_support::must(
      util::settings_update([&](util::Settings& s) { s.vault_pub = settings_.vault_pub; }));
  store_.system().set_monitors({{0, 0, 320, 200, true}});
  EXPECT_EQ(shots::shot_capture(settings_).count, 1u);
  const json got = rows();
  ASSERT_EQ(got.size(), 1u);
  const fs::path path = day() / "22-13-20-m1.zqs";
  EXPECT_EQ(got[0]["path"], path.string());
  EXPECT_EQ(got[0]["encrypted"], 1);
  EXPECT_EQ(got[0]["blurred"], 1);
  const std::string file = testing_support::read_text(path);
  EXPECT_EQ(got[0]["size"], file.size());
  const auto jpeg = crypto::shot_open(
      secret, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->size() + 64, file.size());
  const auto img = shots::jpeg_decode(std::string(jpeg->begin(), jpeg->end()));
  ASSERT_TRUE(img);
  EXPECT_EQ(std::make_pair(img->width, img->height), std::make_pair(320, 200));
}

TEST_F(Capture, NothingWrittenWhenItCannotBeDoneRight) {
  // Encryption on without a vault: no plain pictures in place of sealed ones.
  settings_.shots_encrypt = true;
  auto r = shots::shot_capture(settings_);
  EXPECT_EQ(r.count, 0u);
  EXPECT_TRUE(r.vault_missing);
  // A damaged vault key: no files either.
  settings_.vault_pub = "not base64!";
  r = shots::shot_capture(settings_);
  EXPECT_EQ(r.count, 0u);
  EXPECT_TRUE(r.vault_missing);
  EXPECT_TRUE(fs::is_empty(day()));
  settings_.shots_encrypt = false;

  // A folder that cannot be created (a file stands in its way), or no folder set.
  testing_support::write_text(dir_.path() / "file", "x");
  settings_.shots_folder = (dir_.path() / "file" / "Shots").string();
  EXPECT_EQ(shots::shot_capture(settings_).count, 0u);
  settings_.shots_folder = "";
  EXPECT_EQ(shots::shot_capture(settings_).count, 0u);
  EXPECT_TRUE(rows().empty());

  // A file whose row cannot be written is deleted again.
  settings_.shots_folder = (dir_.path() / "Shots").string();
  ASSERT_TRUE(db::execute("DROP TABLE screenshots").ok());
  EXPECT_EQ(shots::shot_capture(settings_).count, 0u);
  EXPECT_TRUE(fs::is_empty(day()));
}

}  // namespace
