// The screenshot commands as a page calls them: capture now, the day's list,
// pictures as data URLs, plain copies and deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app_fixture.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "shots/capture.h"
#include "shots/files.h"
#include "shots/image.h"
#include "shots/jpeg.h"
#include "shots/vault.h"
#include "support/bytes_read.h"
#include "support/child.h"
#include "support/database_locks.h"
#include "util/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_text;
using testing_support::write_text;

std::string unbase64(const std::string& text) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    acc = acc << 6 | static_cast<uint32_t>(abc.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

class Shots : public AppTest {
 protected:
  Shots() {
    testing_support::must(util::settings_update([&](util::Settings& s) { s.shots_folder = (dir_.path() / "Shots").string(); }));
    day_ = dir_.path() / "Shots" / "2023-11-14";
    fs::create_directories(day_);
  }
  // A stored screenshot: the file and its row.
  int64_t stored(const std::string& name, const std::string& bytes, int encrypted = 0, int64_t ts = kNow - 60) {
    const fs::path p = day_ / name;
    write_text(p, bytes);
    auto id = db::insert("INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) VALUES (?1, ?2, 1, ?3, 0, ?4)",
                         {ts, p.string(), encrypted, static_cast<int64_t>(bytes.size())});
    return id.ok() ? *id : 0;
  }
  static std::string picture(int w, int h) {
    shots::RgbImage img{w, h, shots::Pixels(static_cast<size_t>(w) * h * 3, 90)};
    return *shots::jpeg_encode(img, 60);
  }
  std::string image(int64_t id, bool thumb) {
    const json url = ok("shot_image", {{"id", id}, {"thumb", thumb}});
    const std::string text = url.get<std::string>();
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    return unbase64(text.substr(prefix.size()));
  }

  testing_support::TempDir dir_;
  fs::path day_;
};

TEST_F(Shots, TakeOneNowAndListTheDay) {
  store_.system().set_monitors({{0, 0, 640, 400, false}, {640, 0, 800, 600, true}});
  EXPECT_EQ(ok("shot_now"), 2);
  EXPECT_EQ(zq_events().back(), (json{{"type", "shot"}, {"count", 2}}));
  stored("08-00-00-m1.jpg", "abcd", 0, kNow - 86400);  // the day before

  const json list = ok("shots_list", {{"day", "2023-11-14"}});
  ASSERT_EQ(list["shots"].size(), 2u);
  EXPECT_EQ(list["shots"][0]["path"], (day_ / "22-13-20-m1.jpg").string());
  EXPECT_EQ(list["shots"][0]["monitor"], 1);
  EXPECT_EQ(list["shots"][1]["monitor"], 2);
  for (const char* key : {"id", "ts", "path", "monitor", "encrypted", "blurred", "size"}) {
    EXPECT_TRUE(list["shots"][0].contains(key)) << key;
  }
  EXPECT_EQ(list["days"], json::parse(R"([{"d":"2023-11-14","n":2},{"d":"2023-11-13","n":1}])"));
  EXPECT_EQ(list["unlocked"], false);
  EXPECT_EQ(list["has_vault"], false);
  const int64_t total = db::query_i64("SELECT SUM(size) FROM screenshots");
  EXPECT_DOUBLE_EQ(list["total_mb"].get<double>(), static_cast<double>(total) / 1048576.0);
  // A text that is no date stands for today.
  EXPECT_EQ(ok("shots_list", {{"day", "soon"}})["shots"].size(), 2u);
  EXPECT_EQ(ok("shots_list", {{"day", "2023-11-13"}})["shots"].size(), 1u);
}

TEST_F(Shots, TakeOneNowWithoutAVaultForEncryption) {
  testing_support::must(util::settings_update([](util::Settings& s) { s.shots_encrypt = true; }));
  EXPECT_EQ(ok("shot_now"), 0);
  EXPECT_EQ(zq_events().back(), (json{{"type", "shot"}, {"count", 0}, {"error", "vault"}}));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM screenshots"), 0);
  // Nothing to capture: 0, and the event all the same.
  testing_support::must(util::settings_update([](util::Settings& s) { s.shots_encrypt = false; }));
  store_.system().set_monitors({});
  EXPECT_EQ(ok("shot_now"), 0);
  EXPECT_EQ(zq_events().back(), (json{{"type", "shot"}, {"count", 0}}));
}

TEST_F(Shots, PicturesAsDataUrls) {
  const std::string wide = picture(1920, 1080);
  const int64_t a = stored("10-00-00-m1.jpg", wide);
  const int64_t b = stored("10-00-01-m1.jpg", picture(1080, 1920), 1);  // marked sealed, but a plain JPEG
  const int64_t three = stored("10-00-02-m1.jpg", "abc");
  const int64_t sealed = stored("10-00-03-m1.zqs", std::string("ZQS1") + std::string(80, '\x01'), 1);
  const int64_t gone = stored("10-00-04-m1.jpg", wide);
  fs::remove(day_ / "10-00-04-m1.jpg");

  EXPECT_EQ(image(a, false), wide) << "the full view sends the stored file";
  auto thumb = shots::jpeg_decode(image(a, true));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(std::make_pair(thumb->width, thumb->height), std::make_pair(360, 203));
  thumb = shots::jpeg_decode(image(b, true));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(std::make_pair(thumb->width, thumb->height), std::make_pair(135, 240));
  // A JPEG that cannot be decoded is sent as it is; what is no JPEG is none of ours.
  EXPECT_EQ(err("shot_image", {{"id", three}, {"thumb", true}}), "gone");
  const int64_t cut = stored("10-00-06-m1.jpg", wide.substr(0, 3));
  EXPECT_EQ(image(cut, true), wide.substr(0, 3));
  std::string huge = wide;
  const size_t sof = huge.find("\xFF\xC0");
  huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xEA);
  huge[sof + 6] = huge[sof + 8] = static_cast<char>(0x60);  // 60000 x 60000
  const int64_t h = stored("10-00-05-m1.jpg", huge);
  EXPECT_EQ(image(h, true), huge);

  EXPECT_EQ(err("shot_image", {{"id", sealed}, {"thumb", true}}), "locked");
  EXPECT_EQ(err("shot_image", {{"id", gone}, {"thumb", false}}), "gone");
  EXPECT_EQ(err("shot_image", {{"id", 999}, {"thumb", false}}), "gone");
  EXPECT_FALSE(invoke("shot_image", {{"id", a}}).value) << "thumb is required";

  // A row that names a file that is not one of ours gives nothing.
  write_text(dir_.path() / "secret.txt", "secret");
  ASSERT_TRUE(db::insert("INSERT INTO screenshots(ts, path) VALUES (1, ?1)", {(dir_.path() / "secret.txt").string()}).ok());
  EXPECT_EQ(err("shot_image", {{"id", db::query_i64("SELECT MAX(id) FROM screenshots")}, {"thumb", false}}), "gone");
}

TEST_F(Shots, ExportWritesAPrivateCopyBeside) {
  const std::string jpeg = picture(64, 40);
  const int64_t a = stored("10-00-00-m1.jpg", jpeg);
  const json path = ok("shot_export", {{"id", a}});
  EXPECT_EQ(path, (day_ / "10-00-00-m1.copy.jpg").string());
  EXPECT_EQ(read_text(day_ / "10-00-00-m1.copy.jpg"), jpeg);
  struct stat st {};
  ASSERT_EQ(stat((day_ / "10-00-00-m1.copy.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second export replaces the copy; a link in its place is replaced, not followed.
  write_text(dir_.path() / "victim", "keep");
  fs::remove(day_ / "10-00-00-m1.copy.jpg");
  fs::create_symlink(dir_.path() / "victim", day_ / "10-00-00-m1.copy.jpg");
  EXPECT_EQ(ok("shot_export", {{"id", a}}), path);
  EXPECT_EQ(read_text(dir_.path() / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(day_ / "10-00-00-m1.copy.jpg"));

  // Sealed while locked: nothing written.
  const int64_t sealed = stored("10-00-01-m1.zqs", std::string("ZQS1") + std::string(80, '\x01'), 1);
  EXPECT_EQ(err("shot_export", {{"id", sealed}}), "locked");
  EXPECT_FALSE(fs::exists(day_ / "10-00-01-m1.jpg"));
  EXPECT_EQ(err("shot_export", {{"id", 999}}), "gone");

  // Never over a file that has a row of its own.
  const int64_t b = stored("10-00-02-m1.jpg", jpeg);
  stored("10-00-02-m1.copy.jpg", "other");
  EXPECT_EQ(err("shot_export", {{"id", b}}),
            (day_ / "10-00-02-m1.copy.jpg").string() + ": File exists");
  EXPECT_EQ(read_text(day_ / "10-00-02-m1.copy.jpg"), "other");
}

// Each kind of file under a screenshot's name, viewed and exported: a file
// larger than any the capture writes, or no JPEG nor sealed file, is refused
// without being read; a plain one is copied as it lies, in pieces.
TEST_F(Shots, OnlyAFileTheCaptureCouldHaveWrittenIsShownOrCopied) {
  crypto::Key key;
  const auto keys = crypto::vault_new("pass1", &key);
  shots::vault_store(key);
  shots::RgbImage noisy{400, 300, shots::Pixels(400 * 300 * 3)};
  for (size_t i = 0; i < noisy.px.size(); ++i)
    noisy.px.data()[i] = static_cast<uint8_t>(i * 7919 % 251);
  const std::string jpeg = *shots::jpeg_encode(noisy, 90);
  ASSERT_GT(jpeg.size(), 65536u) << "copied in more than one piece";
  const auto sealed_bytes = *crypto::shot_seal(crypto::byte_view(jpeg), keys.vault_pub);
  const std::string sealed(sealed_bytes.begin(), sealed_bytes.end());
  const std::string gone = "gone";
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    uint64_t size;       // beyond the bytes: a hole
    std::string answer;  // the picture, or the refusal
  } cases[] = {
      {"a plain JPEG", "10-00-00-m1.jpg", jpeg, jpeg.size(), jpeg},
      {"a sealed file", "10-00-01-m1.zqs", sealed, sealed.size(), jpeg},
      {"a JPEG cut short", "10-00-02-m1.jpg", jpeg.substr(0, 5000), 5000, jpeg.substr(0, 5000)},
      {"a sealed file cut short", "10-00-03-m1.zqs", sealed.substr(0, 5000), 5000, "bad_key"},
      {"no screenshot", "10-00-04-m1.jpg", "GIF89a", 6, gone},
      {"a JPEG too large", "10-00-05-m1.jpg", jpeg.substr(0, 4), shots::kShotFileMax + 1, gone},
      {"a JPEG of 300 MB", "10-00-06-m1.jpg", jpeg.substr(0, 4), 300u << 20, gone},
      {"a sealed file too large", "10-00-07-m1.zqs", "ZQS1", shots::kShotFileMax + 1, gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t id = stored(c.name, c.bytes);
    ASSERT_EQ(truncate((day_ / c.name).c_str(), static_cast<off_t>(c.size)), 0);
    fs::path copy = day_ / c.name;
    copy.replace_extension(copy.extension() == ".jpg" ? "copy.jpg" : "jpg");
    const bool refused = c.answer == gone || c.answer == "bad_key";
    const int64_t before = testing_support::bytes_read_so_far();
    if (refused) {
      EXPECT_EQ(err("shot_image", {{"id", id}, {"thumb", false}}), c.answer);
      EXPECT_EQ(err("shot_export", {{"id", id}}), c.answer);
      EXPECT_FALSE(fs::exists(copy));
    } else {
      EXPECT_EQ(image(id, false), c.answer);
      EXPECT_EQ(ok("shot_export", {{"id", id}}), copy.string());
      EXPECT_EQ(read_text(copy), c.answer);
    }
    if (c.size > c.bytes.size()) {
      EXPECT_LT(testing_support::bytes_read_so_far() - before, 1 << 20) << "read whole";
    }
    fs::remove(day_ / c.name);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(day_), {}), 3)
      << "the three copies, and no temporary";
  shots::vault_lock();
}

TEST_F(Shots, SealedScreenshotsOpenOnlyWithTheVault) {
  crypto::Key key;
  const auto keys = crypto::vault_new("pass1", &key);
  const crypto::Key held = key;
  testing_support::must(util::settings_update([&](util::Settings& s) {
    s.shots_encrypt = true;
    s.vault_pub = keys.vault_pub;
    s.vault_secret = keys.vault_secret;
  }));
  store_.system().set_monitors({{0, 0, 320, 200, true}});
  shots::vault_lock();
  EXPECT_EQ(ok("shot_now"), 1);
  const int64_t id = db::query_i64("SELECT id FROM screenshots");
  const fs::path sealed = day_ / "22-13-20-m1.zqs";
  EXPECT_EQ(read_text(sealed).substr(0, 4), "ZQS1");
  EXPECT_EQ(db::query_i64("SELECT encrypted FROM screenshots"), 1);

  const json locked = ok("shots_list", {{"day", "2023-11-14"}});
  EXPECT_EQ(locked["unlocked"], false);
  EXPECT_EQ(locked["has_vault"], true);
  EXPECT_EQ(err("shot_image", {{"id", id}, {"thumb", true}}), "locked");
  EXPECT_EQ(err("shot_export", {{"id", id}}), "locked");

  shots::vault_store(held);
  EXPECT_EQ(ok("shots_list", {{"day", "2023-11-14"}})["unlocked"], true);
  const auto thumb = shots::jpeg_decode(image(id, true));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(std::make_pair(thumb->width, thumb->height), std::make_pair(360, 225));
  // The plain copy lands beside the sealed file, private to the user.
  EXPECT_EQ(ok("shot_export", {{"id", id}}), (day_ / "22-13-20-m1.jpg").string());
  EXPECT_EQ(read_text(day_ / "22-13-20-m1.jpg"), image(id, false));
  struct stat st {};
  ASSERT_EQ(stat((day_ / "22-13-20-m1.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A plain screenshot of the same second owns x.jpg: the copy of the sealed one goes elsewhere.
  fs::remove(day_ / "22-13-20-m1.jpg");
  testing_support::must(util::settings_update([](util::Settings& s) { s.shots_encrypt = false; }));
  EXPECT_EQ(ok("shot_now"), 1);
  const std::string plain = read_text(day_ / "22-13-20-m1.jpg");
  EXPECT_EQ(ok("shot_export", {{"id", id}}), (day_ / "22-13-20-m1.copy.jpg").string());
  EXPECT_EQ(read_text(day_ / "22-13-20-m1.jpg"), plain);

  // Another vault's key does not open it; a locked vault asks for the password.
  shots::vault_store(crypto::Key(std::array<uint8_t, 32>{7}));
  EXPECT_EQ(err("shot_image", {{"id", id}, {"thumb", false}}), "bad_key");
  shots::vault_lock();
  EXPECT_EQ(err("shot_image", {{"id", id}, {"thumb", false}}), "locked");
}

TEST_F(Shots, DeleteRowsAndFiles) {
  const int64_t a = stored("10-00-00-m1.jpg", "a");
  const int64_t b = stored("10-00-01-m1.jpg", "b");
  const int64_t c = stored("10-00-02-m1.jpg", "c");
  fs::remove(day_ / "10-00-01-m1.jpg");  // deleted outside the program
  EXPECT_EQ(ok("shots_delete", {{"ids", {a, b, 12345}}}), nullptr);
  EXPECT_FALSE(fs::exists(day_ / "10-00-00-m1.jpg"));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM screenshots"), 1);
  EXPECT_EQ(db::query_i64("SELECT id FROM screenshots"), c);
  EXPECT_TRUE(fs::is_directory(day_));
  // The list is decoded whole before anything is removed.
  EXPECT_FALSE(invoke("shots_delete", {{"ids", {c, "x"}}}).value);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM screenshots"), 1);
}

// Rows that name a screenshot-shaped file outside the screenshots folder (a
// restored backup, a hand-edited database), or through a day folder that is
// a link: nothing is shown, copied or deleted there. The row itself goes.
TEST_F(Shots, FilesOutsideTheScreenshotsFolderAreLeftAlone) {
  const fs::path other = dir_.path() / "Private" / "2023-11-14";
  fs::create_directories(other);
  fs::create_directory_symlink(other, dir_.path() / "Shots" / "2023-11-15");
  const std::string jpeg = picture(16, 16);
  write_text(other / "10-00-00-m1.jpg", jpeg);
  for (const fs::path& p : {other / "10-00-00-m1.jpg", dir_.path() / "Shots" / "2023-11-15" / "10-00-00-m1.jpg"}) {
    SCOPED_TRACE(p.string());
    const auto id = db::insert("INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) VALUES (?1, ?2, 1, 0, 0, 1)",
                               {kNow - 60, p.string()});
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(err("shot_image", {{"id", *id}, {"thumb", false}}), "gone");
    EXPECT_EQ(err("shot_export", {{"id", *id}}), "gone");
    EXPECT_EQ(ok("shots_delete", {{"ids", {*id}}}), nullptr);
    EXPECT_EQ(read_text(other / "10-00-00-m1.jpg"), jpeg);
    EXPECT_FALSE(fs::exists(other / "10-00-00-m1.copy.jpg"));
  }
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM screenshots"), 0);
  // Once the setting names another folder, what lies in the old one is outside it.
  const int64_t id = stored("10-00-01-m1.jpg", jpeg);
  EXPECT_EQ(image(id, false), jpeg);
  testing_support::must(util::settings_update([&](util::Settings& s) { s.shots_folder = (dir_.path() / "Private").string(); }));
  EXPECT_EQ(err("shot_image", {{"id", id}, {"thumb", false}}), "gone");
}

// A row may name any file (a restored backup carries its paths), also a live
// file under a screenshot's name in a day folder, as a hard link. Such a file
// is neither opened (closing any descriptor of tracker.db or its shared memory
// drops the database's locks, and the next program to close tracker.db takes
// the log, and every write in it, along) nor deleted; its row goes.
TEST_F(Shots, ARowNamingALiveFileIsNeverOpenedNorIsTheFileDeleted) {
  sql("INSERT INTO projects(uid, name, created) VALUES ('p', 'Kept', 0)");
  const fs::path live = db::file_path();
  const fs::path wal = live.string() + "-wal";
  const fs::path shm = live.string() + "-shm";
  ASSERT_TRUE(fs::exists(wal));
  const struct {
    const char* name;
    fs::path file;
    int encrypted;
  } aliases[] = {
      {"10-00-00-m1.jpg", live, 0},
      {"10-00-01-m1.zqs", live, 1},
      {"10-00-02-m1.jpg", shm, 0},
      {"10-00-03-m1.zqs", shm, 1},
  };
  std::vector<int64_t> ids;
  for (const auto& a : aliases) {
    fs::create_hard_link(a.file, day_ / a.name);
    ids.push_back(
        must(db::insert("INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) "
                        "VALUES (?1, ?2, 1, ?3, 0, 1)",
                        {kNow - 60, (day_ / a.name).string(), a.encrypted})));
  }
  ASSERT_TRUE(testing_support::database_locks_held(live));
  const auto locks_kept = [&](const std::string& step) {
    EXPECT_TRUE(testing_support::database_locks_held(live)) << step;
  };

  for (const int64_t id : ids) {
    const std::string which = "row " + std::to_string(id);
    EXPECT_EQ(err("shot_image", {{"id", id}, {"thumb", false}}), "gone") << which;
    locks_kept("shot_image of " + which);
    EXPECT_EQ(err("shot_export", {{"id", id}}), "gone") << which;
    locks_kept("shot_export of " + which);
  }
  // The reset reads every sealed file to keep those sealed to the new key.
  EXPECT_EQ(ok("reset_password", {{"new", "brand new"}})["removed"], 2);
  locks_kept("reset_password");
  EXPECT_EQ(ok("shots_delete", {{"ids", ids}}), nullptr);
  locks_kept("shots_delete");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM screenshots"), 0);
  std::error_code ec;
  for (const auto& a : aliases) {
    EXPECT_TRUE(fs::equivalent(day_ / a.name, a.file, ec)) << a.name << " deleted";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(day_), {}), 4) << "a copy written";

  EXPECT_EQ(testing_support::run_program(testing_support::projects_reader(live)), 1);
  EXPECT_TRUE(fs::exists(wal));
  sql("INSERT INTO projects(uid, name, created) VALUES ('q', 'Later', 0)");
  db::connection_reopen();
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects"), 2);
}

// A capture that read the vault's key before a password reset but records its
// file after the reset's removal of sealed screenshots: the reset runs whole
// in the middle of the capture's frame grab, after the capture took its
// settings (and so the old key).
TEST_F(Shots, ACaptureSealedToTheKeyAResetReplacesLeavesNothingBehind) {
  ok("set_password", {{"new", "forgotten"}});
  testing_support::must(util::settings_update([](util::Settings& s) { s.shots_encrypt = true; }));
  store_.system().set_monitors({{0, 0, 320, 200, true}});
  const util::Settings before = util::settings_get();
  json reset;
  store_.system().set_capture_hook([&] {
    store_.system().set_capture_hook(nullptr);
    reset = ok("reset_password", {{"new", "brand new"}});
  });
  EXPECT_EQ(shots::shot_capture(before).count, 0u);
  EXPECT_EQ(reset["removed"], 0);
  EXPECT_NE(reset["settings"]["vault_pub"], before.vault_pub);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM screenshots"), 0);
  EXPECT_TRUE(fs::is_empty(day_));

  // A capture that starts after the reset seals to the new key and is kept.
  EXPECT_EQ(ok("shot_now"), 1);
  EXPECT_EQ(ok("vault", {{"action", "unlock"}, {"password", "brand new"}}), true);
  const int64_t id = db::query_i64("SELECT id FROM screenshots WHERE encrypted = 1");
  EXPECT_TRUE(shots::jpeg_decode(image(id, false)));
  shots::vault_lock();
}

}  // namespace
}  // namespace app_test
