// The unlocked vault: its 600-second deadline, renewed by every use.
#include <gtest/gtest.h>

#include "shots/vault.h"
#include "support/temp_dir.h"

namespace {

constexpr double kNow = 1'700'000'000.5;  // a fraction: deadlines count whole seconds

class UnlockedVault : public ::testing::Test {
 protected:
  UnlockedVault() {
    store_.system().set_now(kNow);
    shots::vault_lock();
  }
  ~UnlockedVault() override { shots::vault_lock(); }

  testing_support::FreshStore store_;
  const crypto::Key key_{std::array<uint8_t, 32>{7, 7, 7}};
};

TEST_F(UnlockedVault, EmptyUntilStoredAndAfterLock) {
  EXPECT_FALSE(shots::vault_status());
  EXPECT_FALSE(shots::vault_key());
  shots::vault_store(key_);
  EXPECT_TRUE(shots::vault_status());
  const auto key = shots::vault_key();
  ASSERT_TRUE(key);
  EXPECT_TRUE(*key == key_);
  shots::vault_lock();
  EXPECT_FALSE(shots::vault_status());
  EXPECT_FALSE(shots::vault_key());
}

TEST_F(UnlockedVault, DeadlineSlidesWithEveryUse) {
  shots::vault_store(key_);
  store_.system().advance(599);
  EXPECT_TRUE(shots::vault_status());  // looking does not renew
  EXPECT_TRUE(shots::vault_key());     // using does: 600 s from now
  store_.system().advance(599);
  EXPECT_TRUE(shots::vault_status());
  store_.system().advance(1);  // the exact second of the deadline counts as locked
  EXPECT_FALSE(shots::vault_status());
  EXPECT_FALSE(shots::vault_key());
  store_.system().set_now(kNow);  // a clock set back does not bring an expired key back
  EXPECT_FALSE(shots::vault_key());
}

TEST_F(UnlockedVault, StatusAloneExpiresTheKey) {
  shots::vault_store(key_);
  store_.system().advance(600);
  EXPECT_FALSE(shots::vault_status());
  store_.system().set_now(kNow);
  EXPECT_FALSE(shots::vault_status());
}

// Unlocked while the clock ran a year ahead, then the clock is put right: the
// deadline now lies a year away, which no unlock gives, so the key is gone
// rather than open for a year. A deadline exactly one period ahead is open.
TEST_F(UnlockedVault, ADeadlineBeyondOnePeriodIsExpired) {
  struct Case {
    double stored_at;
    double checked_at;
    bool open;
  } cases[] = {
      {kNow + 365.0 * 86400, kNow, false},
      {kNow + 1, kNow, false},  // 601 s ahead: the first second past the rule
      {kNow, kNow, true},
  };
  for (const auto& c : cases) {
    for (const bool by_key : {false, true}) {
      shots::vault_lock();
      store_.system().set_now(c.stored_at);
      shots::vault_store(key_);
      store_.system().set_now(c.checked_at);
      const bool open = by_key ? shots::vault_key().has_value() : shots::vault_status();
      EXPECT_EQ(open, c.open) << c.stored_at << (by_key ? " key" : " status");
      // An expired key is wiped: the clock moving on to the old deadline does not bring it back.
      store_.system().set_now(c.stored_at);
      EXPECT_EQ(shots::vault_status(), c.open) << c.stored_at;
    }
  }
}

}  // namespace
