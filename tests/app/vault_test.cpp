// The privacy password commands and the unlocked vault's deadline.
#include "shots/vault.h"

#include <filesystem>

#include "app_fixture.h"
#include "crypto/crypto.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Four Bangla letters: 12 bytes, 4 characters.
const std::string kBangla = "\u0995\u0996\u0997\u0998";

class VaultTest : public AppTest {
 protected:
  // The unlocked state lives outside the fixture, so locking both before and after each test means
  // every test starts locked and leaves nothing unlocked for the next one.
  VaultTest() { shots::vault_lock(); }
  ~VaultTest() override { shots::vault_lock(); }

  // The password field is added only when one is given, so a call without it sends no field at
  // all; this is how the "no password" unlock below is made.
  json vault(const std::string& action, std::optional<std::string> password = std::nullopt) {
    json args = {{"action", action}};
    if (password) args["password"] = *password;
    return ok("vault", args);
  }

  // settings.json cannot be replaced while a folder with content sits at its name.
  void block_settings_file() {
    // Removing the file first lets a folder be made at its exact name. The folder holds an entry
    // so that it is not empty, and settings.json cannot be put in its place.
    fs::remove(store_.data() / "settings.json");
    fs::create_directories(store_.data() / "settings.json" / "x");
  }
  void unblock_settings_file() { fs::remove_all(store_.data() / "settings.json"); }
};

TEST_F(VaultTest, FirstPasswordCreatesALockedVault) {
  EXPECT_EQ(vault("unlock", "anything"), false);  // no vault yet
  EXPECT_EQ(err("set_password", {{"new", "abc"}}), "pw.short");
  EXPECT_TRUE(util::settings_get().vault_secret.empty());

  // With no vault yet, the old field is not checked. The four Bangla letters are the new password.
  const json view = ok("set_password", {{"old", "ignored"}, {"new", kBangla}});
  EXPECT_EQ(view["has_vault"], true);
  // The stored secret exists but the view sent back blanks it out.
  EXPECT_EQ(view["vault_secret"], "");  // never shown to a page
  EXPECT_EQ(view["vault_pub"].get<std::string>().size(), 44u);

  // On disk before the answer: the file holds exactly what is in memory.
  const auto on_disk =
      util::settings_parse(testing_support::read_text(store_.data() / "settings.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->vault_secret.size(), 104u);
  // The file matches memory as soon as the command answers, so the save was finished before the
  // reply.
  EXPECT_EQ(on_disk->vault_secret, util::settings_get().vault_secret);

  EXPECT_EQ(vault("status"), false);
  EXPECT_EQ(ok("check_password", {{"password", kBangla}}), true);
  EXPECT_EQ(vault("status"), false);  // testing does not unlock
  // The first three of the four letters, a prefix of the password, do not pass the check.
  EXPECT_EQ(ok("check_password", {{"password", "\u0995\u0996\u0997"}}), false);
}

TEST_F(VaultTest, UnlockLockAndTheSlidingDeadline) {
  ok("set_password", {{"new", "four"}});
  // Sending no password tries the empty one, which fails here.
  EXPECT_EQ(vault("unlock"), false);  // no password: the empty one
  // Letter case counts: "fouR" is not "four".
  EXPECT_EQ(vault("unlock", "fouR"), false);
  EXPECT_EQ(vault("unlock", "four"), true);
  EXPECT_EQ(vault("status"), true);
  EXPECT_EQ(vault("unlock", "wrong"), false);
  EXPECT_EQ(vault("status"), true);  // a failed unlock leaves it unlocked

  // 599 s on, a use slides the deadline: 600 s from that use.
  store_.system().advance(599);
  // Taking the key counts as a use. At 599 s it moves the deadline to 1199 s. The status call at
  // 1198 s must not count as a use, or the next second would not lock the vault.
  EXPECT_TRUE(shots::vault_key());
  store_.system().advance(599);
  EXPECT_EQ(vault("status"), true);
  // Now is 1199 s, equal to the deadline, and that is enough to lock the vault.
  store_.system().advance(1);  // exactly at the deadline: locked
  EXPECT_EQ(vault("status"), false);
  EXPECT_FALSE(shots::vault_key());

  EXPECT_EQ(vault("unlock", "four"), true);
  EXPECT_EQ(vault("lock"), true);
  EXPECT_EQ(vault("status"), false);
  EXPECT_EQ(vault("lock"), true);  // also when already locked
}

TEST_F(VaultTest, ChangingThePasswordKeepsTheKeyPair) {
  const json first = ok("set_password", {{"new", "first"}});
  const std::string pub = first["vault_pub"];
  // This is sealed with the first public key. It is opened at the end with the key that the second
  // password unlocks, which shows that a change keeps the private key.
  const auto sealed = crypto::shot_seal(std::vector<uint8_t>{1, 2, 3}, pub);
  ASSERT_TRUE(sealed);

  // Once a vault exists, a missing old password is answered the same as a wrong one.
  EXPECT_EQ(err("set_password", {{"new", "second"}}), "pw.wrong");  // no old password
  EXPECT_EQ(err("set_password", {{"old", "First"}, {"new", "second"}}), "pw.wrong");
  EXPECT_EQ(err("set_password", {{"old", "first"}, {"new", "2nd"}}), "pw.short");
  // None of the refused changes touched the public key.
  EXPECT_EQ(util::settings_get().vault_pub, pub);

  EXPECT_EQ(vault("unlock", "first"), true);
  const json second = ok("set_password", {{"old", "first"}, {"new", "second"}});
  EXPECT_EQ(second["vault_pub"], pub);
  // Changing the password leaves the unlocked key and its state as they were.
  EXPECT_EQ(vault("status"), true);  // a change does not touch the unlocked key
  EXPECT_EQ(vault("lock"), true);

  EXPECT_EQ(vault("unlock", "first"), false);
  EXPECT_EQ(vault("unlock", "second"), true);
  const auto key = shots::vault_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(crypto::shot_open(*key, *sealed), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(VaultTest, AFailedSaveKeepsTheOldVault) {
  block_settings_file();
  const std::string error = err("set_password", {{"new", "four"}});
  // The error names the file that could not be written.
  EXPECT_NE(error.find("settings.json"), std::string::npos) << error;
  // Neither the secret nor the public key is kept in memory when the first save fails.
  EXPECT_TRUE(util::settings_get().vault_secret.empty());
  EXPECT_TRUE(util::settings_get().vault_pub.empty());
  unblock_settings_file();

  ok("set_password", {{"new", "four"}});
  const util::Settings before = util::settings_get();
  block_settings_file();
  // A change with the right old password still fails to save. The old secret must stay, and the
  // old password must still pass the check.
  err("set_password", {{"old", "four"}, {"new", "five!"}});
  EXPECT_EQ(util::settings_get().vault_secret, before.vault_secret);
  EXPECT_EQ(ok("check_password", {{"password", "four"}}), true);
  unblock_settings_file();
}

TEST_F(VaultTest, DamagedStoredSecretOpensForNoPassword) {
  ok("set_password", {{"new", "four"}});
  const std::string good = util::settings_get().vault_secret;
  // Non-canonical Base64 (bits under the fill), a truncated text, a stray character.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The character three from the end is the last one before the fill. Moving it one place on in
  // the alphabet sets a bit that the fill throws away.
  std::string bits = good;
  char& last = bits[bits.size() - 3];
  last = kAlphabet[kAlphabet.find(last) + 1];  // the same byte, a stray bit under the fill
  // The three damaged forms of the secret are: the stray bit, the first 100 characters only, and
  // character 51 replaced by "*".
  for (const std::string& bad :
       {bits, good.substr(0, 100), good.substr(0, 50) + "*" + good.substr(51)}) {
    // The damaged text is written straight into settings, and .value() stops the test if that save
    // fails.
    util::settings_update([&](util::Settings& s) { s.vault_secret = bad; }).value();
    EXPECT_EQ(vault("unlock", "four"), false) << bad;
    EXPECT_EQ(ok("check_password", {{"password", "four"}}), false);
    EXPECT_EQ(err("set_password", {{"old", "four"}, {"new", "five!"}}), "pw.wrong");
    // Refused attempts leave the damaged secret as it was rather than rewriting it.
    EXPECT_EQ(util::settings_get().vault_secret, bad);
  }
}

// Screenshot rows with files of ours in a day folder of the screenshots
// folder: sealed to the vault key given, or plain.
struct ShotFixture {
  // The screenshots folder is set to the parent of the day folder, so paths under the day folder
  // count as being inside it.
  explicit ShotFixture(fs::path day) : folder(std::move(day)) {
    testing_support::must(util::settings_update(
        [&](util::Settings& s) { s.shots_folder = folder.parent_path().string(); }));
  }
  fs::path folder;
  // Writes small bytes that begin and end with JPEG markers, sealed to vault_pub when one is
  // given. It adds a row with the encrypted flag set to match and the size of what was written,
  // then returns the highest id.
  int64_t add(const std::string& name, const std::string& vault_pub) {
    const std::vector<uint8_t> jpeg = {0xff, 0xd8, 1, 2, 3, 0xff, 0xd9};
    std::string bytes(jpeg.begin(), jpeg.end());
    if (!vault_pub.empty()) {
      const auto sealed = crypto::shot_seal(jpeg, vault_pub);
      bytes.assign(sealed->begin(), sealed->end());
    }
    testing_support::write_text(folder / name, bytes);
    sql("INSERT INTO screenshots(ts, path, encrypted, size) VALUES (?1, ?2, ?3, ?4)",
        {kNow, (folder / name).string(), int64_t{vault_pub.empty() ? 0 : 1},
         static_cast<int64_t>(bytes.size())});
    return db::query_json("SELECT MAX(id) id FROM screenshots")[0]["id"];
  }
};

TEST_F(VaultTest, ResetRemovesTheSealedScreenshotsAndLocks) {
  const std::string old_pub = ok("set_password", {{"new", "forgotten"}})["vault_pub"];
  ShotFixture shots{store_.data().parent_path() / "shots" / "2023-11-14"};
  for (const char* name : {"22-00-00-m0.zqs", "22-10-00-m0.zqs", "22-10-00-m1.zqs"})
    shots.add(name, old_pub);
  // This is the one plain shot, and it is the only row the reset must leave.
  const int64_t plain = shots.add("22-20-00-m0.jpg", "");
  EXPECT_EQ(vault("unlock", "forgotten"), true);

  // A new password that is too short is refused before any row is removed: all four are still
  // there.
  EXPECT_EQ(err("reset_password", {{"new", "new"}}), "pw.short");
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM screenshots")[0]["n"], 4);

  const json reset = ok("reset_password", {{"new", "brand new"}});
  // Only the three sealed shots are removed.
  EXPECT_EQ(reset["removed"], 3);
  EXPECT_EQ(reset["settings"]["has_vault"], true);
  EXPECT_NE(reset["settings"]["vault_pub"], old_pub);
  // The vault was unlocked before the reset and is locked after it.
  EXPECT_EQ(vault("status"), false);
  const json left = db::query_json("SELECT id FROM screenshots");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], plain);
  EXPECT_TRUE(fs::exists(shots.folder / "22-20-00-m0.jpg"));
  EXPECT_FALSE(fs::exists(shots.folder / "22-00-00-m0.zqs"));
  EXPECT_EQ(ok("check_password", {{"password", "forgotten"}}), false);
  EXPECT_EQ(ok("check_password", {{"password", "brand new"}}), true);

  // What the vault of the first reset sealed goes with the next reset.
  const std::string pub = reset["settings"]["vault_pub"];
  // This shot is sealed with the key the reset made. The next reset removes it along with anything
  // else sealed by that vault, and the plain shot still stays.
  shots.add("23-00-00-m0.zqs", pub);
  const json again = ok("reset_password", {{"new", "brand new"}});
  EXPECT_EQ(again["removed"], 1);
}

// The reset's save is blocked, so the secret, the sealed row and its file must all remain. The
// removal therefore comes only after a successful save.
TEST_F(VaultTest, AResetThatCannotBeSavedRemovesNothing) {
  const std::string pub = ok("set_password", {{"new", "forgotten"}})["vault_pub"];
  ShotFixture shots{store_.data().parent_path() / "shots" / "2023-11-14"};
  shots.add("22-00-00-m0.zqs", pub);
  const std::string secret = util::settings_get().vault_secret;
  block_settings_file();
  EXPECT_NE(err("reset_password", {{"new", "brand new"}}).find("settings.json"), std::string::npos);
  unblock_settings_file();
  EXPECT_EQ(util::settings_get().vault_secret, secret);
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM screenshots")[0]["n"], 1);
  EXPECT_TRUE(fs::exists(shots.folder / "22-00-00-m0.zqs"));
}

}  // namespace
}  // namespace app_test
