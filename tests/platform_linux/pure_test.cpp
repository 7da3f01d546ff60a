// Window placement, shortcut texts and tray texts: the display-free parts of
// the desktop shell.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/accelerator.h"
#include "platform/linux/placement.h"
#include "platform/linux/tray_text.h"

namespace platform::linux_os {
namespace {

TEST(Placement, MiniAndPopupCorners) {
  // No saved position, 1920 x 1080 at 1.25: 340 x 1.25 = 425, 24 x 1.25 = 30.
  EXPECT_EQ(mini_default_position({0, 0, 1920, 1080, true}, 1.25), (Point{1495, 30}));
  // 2560 x 1440 at 1.0: right edge 16 + 380 away, bottom 60 + 196 away.
  EXPECT_EQ(popup_position({0, 0, 2560, 1440, true}, 1.0), (Point{2164, 1184}));
  // A monitor that does not start at the origin keeps its offset.
  EXPECT_EQ(mini_default_position({-1280, 200, 1280, 1024, false}, 1.0), (Point{-340, 224}));
  // At scale 2.0 the popup's margins and size double, (16 + 380) × 2 = 792 and (60 + 196) × 2 =
  // 512, and both are taken from the monitor's right and bottom edges.
  EXPECT_EQ(popup_position({1920, 0, 1280, 1024, false}, 2.0), (Point{1920 + 1280 - 792, 1024 - 512}));
}

TEST(Placement, SavedPositionRoundTrips) {
  EXPECT_EQ(physical_position({100, 50}, 1.5), (Point{150, 75}));
  // Converting back divides by the scale and drops the fraction: 301 / 2 = 150.5 becomes 150 and
  // 99 / 2 = 49.5 becomes 49, so an odd physical pixel is lost on the way back.
  EXPECT_EQ(logical_position({301, 99}, 2.0), (Point{150, 49}));
  EXPECT_EQ(logical_position({-301, -99}, 2.0), (Point{-150, -49}));  // toward zero, not down
}

TEST(Placement, TruncationClampsAndNanIsZero) {
  EXPECT_EQ(trunc_px(-1.9), -1);
  EXPECT_EQ(trunc_px(std::nan("")), 0);
  // Values beyond the 32-bit range stick at its ends instead of overflowing.
  EXPECT_EQ(trunc_px(1e12), INT32_MAX);
  EXPECT_EQ(trunc_px(-1e12), INT32_MIN);
  // 10 / 0.0 is infinity, which lands on the upper clamp.
  EXPECT_EQ(logical_position({10, 10}, 0.0), (Point{INT32_MAX, INT32_MAX}));  // division by zero
  // A monitor at the far edge of the coordinate space does not wrap around.
  EXPECT_EQ(mini_default_position({INT32_MAX - 10, 0, 1000, 100, true}, 1.0).x, INT32_MAX);
}

TEST(Accelerator, Parses) {
  struct Row {
    const char* text;
    uint8_t modifiers;
    // The expected key is the normalised name: letters lower-case, function keys upper-case, and
    // named keys in their own spelling. Modifiers are bit flags, so a repeated one counts once.
    const char* key;
  } rows[] = {
      {"Ctrl+Alt+S", kCtrl | kAlt, "s"},
      {"Ctrl+Alt+E", kCtrl | kAlt, "e"},
      {"Ctrl+Alt+M", kCtrl | kAlt, "m"},
      {"control+SHIFT+f12", kCtrl | kShift, "F12"},
      {" Alt + Space ", kAlt, "space"},
      {"Super+1", kSuper, "1"},
      {"CmdOrCtrl+PageDown", kCtrl, "Next"},
      {"Ctrl+Ctrl+a", kCtrl, "a"},
      {"Shift+Num5", kShift, "KP_5"},
      {"Ctrl+-", kCtrl, "minus"},
      {"F1", 0, "F1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    auto acc = accelerator_parse(r.text);
    ASSERT_TRUE(acc.has_value());
    EXPECT_EQ(acc->modifiers, r.modifiers);
    EXPECT_EQ(acc->key, r.key);
  }
}

TEST(Accelerator, Rejects) {
  // Exactly one key must follow the modifiers. An unknown modifier, a function number outside 1 to
  // 24 or written with a leading zero, a non-ASCII letter or a word that is not a key name all
  // fail.
  for (const char* text : {"", "   ", "Ctrl+Alt", "Ctrl+Alt+", "Ctrl++S", "+S", "Ctrl+S+T", "S+Ctrl",
                           "Ctrl+Alt+Foo", "Hyper+S", "Ctrl+F0", "Ctrl+F25", "Ctrl+F01", "Ctrl+ß",
                           "Ctrl+Alt+SS"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(accelerator_parse(text).has_value());
  }
}

TEST(TrayText, MenuInBothLanguages) {
  const auto en = tray_menu_items(false);
  const auto bn = tray_menu_items(true);
  ASSERT_EQ(en.size(), 9u);
  ASSERT_EQ(bn.size(), 9u);
  // Both languages share the same ids in the same order, and only the labels differ.
  const char* ids[] = {"show", "", "start", "break", "resume", "end", "", "mini", "quit"};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(en[i].id, ids[i]);
    EXPECT_EQ(bn[i].id, ids[i]);
  }
  EXPECT_EQ(en[0].label, "Show window");
  EXPECT_EQ(en[8].label, "Quit");
  EXPECT_EQ(bn[3].label, "বিরতি নিন");
  EXPECT_EQ(bn[8].label, "বন্ধ করুন");
}

TEST(TrayText, Tooltips) {
  // 3725 s is 1 h 2 min 5 s. Seconds are dropped once there are hours, minutes are padded to two
  // digits, and a negative total shows as 0s.
  EXPECT_EQ(tray_tooltip("work", 3725, false), "Hourloom — Working · today 1h 02m");
  EXPECT_EQ(tray_tooltip("work", -5, false), "Hourloom — Working · today 0s");
  EXPECT_EQ(tray_tooltip("break", 3725, true), "Hourloom — বিরতিতে");
  EXPECT_EQ(tray_tooltip("idle", 0, false), "Hourloom — Not tracking");
  // The state is matched case-sensitively, so "Work" is not tracking.
  EXPECT_EQ(tray_tooltip("Work", 0, true), "Hourloom — ট্র্যাকিং বন্ধ");
  EXPECT_EQ(tray_image_for("work"), TrayImage::kWork);
  EXPECT_EQ(tray_image_for("break"), TrayImage::kBreak);
  EXPECT_EQ(tray_image_for("WORK"), TrayImage::kIdle);
}

}  // namespace
}  // namespace platform::linux_os
