// The backup password's least length, counted in characters at and below the
// limit, in one-, three- and four-byte letters.
#include "app_fixture.h"

namespace app_test {
namespace {

class BackupPasswordLength : public AppTest {};

TEST_F(BackupPasswordLength, FourCharactersOfAnyWidth) {
  const struct {
    const char* why;
    std::string password;
    bool accepted;
  } cases[] = {
      {"three ASCII letters", "abc", false},
      {"four ASCII letters", "abcd", true},
      {"three Bangla letters (nine bytes)", "\u0995\u0996\u0997", false},
      {"four Bangla letters", "\u0995\u0996\u0997\u0998", true},
      {"three emoji (twelve bytes)", "\U0001F600\U0001F601\U0001F602", false},
      {"four emoji", "\U0001F600\U0001F601\U0001F602\U0001F603", true},
  };
  for (const auto& c : cases) {
    // An accepted password reaches the save dialog, dismissed here; a short one is refused before
    // it.
    const size_t dialogs = shell_.calls("save_dialog").size();
    if (c.accepted) shell_.queue_dialog_answer(std::nullopt);
    const Reply r = invoke("backup_create", {{"password", c.password}});
    EXPECT_EQ(r.answers, 1) << c.why;
    if (c.accepted) {
      EXPECT_EQ(r.value, nlohmann::json({{"cancelled", true}})) << c.why;
      EXPECT_EQ(shell_.calls("save_dialog").size(), dialogs + 1) << c.why;
    } else {
      EXPECT_EQ(r.error, "pw.short") << c.why;
      EXPECT_EQ(shell_.calls("save_dialog").size(), dialogs) << c.why;
    }
  }
}

}  // namespace
}  // namespace app_test
