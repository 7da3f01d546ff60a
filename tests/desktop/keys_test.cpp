// Global shortcuts against a real X server (run under xvfb-run): grabs with
// the lock-key variants, presses reported once while held, and combinations
// held already (by this program or another client) refused.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) must come after gtest's declarations.
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/global_keys.h"

namespace platform::linux_os {
namespace {

// Types keys with xdotool (an argument vector, no shell) and lets GTK see them.
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                           &status, nullptr));
}

void pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs the loop until `done` holds, for as long as a loaded machine takes to deliver the keys
// (the budget is only for a key that never comes), then a moment more, so that a second report
// that should not come has its chance to show.
template <typename Done>
void pump_until(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < end) pump(5);
  pump(300);
}

Accelerator acc(uint8_t mods, const char* key) { return Accelerator{mods, key}; }

TEST(GlobalKeys, PressAndReleaseOnceEachEvenWithNumLockAndWhileHeld) {
  GlobalKeys keys;
  std::vector<bool> seen;
  ASSERT_TRUE(keys.add(acc(kCtrl | kAlt, "s"), [&](bool pressed) { seen.push_back(pressed); }));
  const auto pressed_and_released = [&] { return seen.size() >= 2; };
  xdotool({"key", "ctrl+alt+s"});
  pump_until(pressed_and_released);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  seen.clear();
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+alt+s"});
  xdotool({"key", "Num_Lock"});
  pump_until(pressed_and_released);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // Held for longer than the auto-repeat delay: still one press.
  seen.clear();
  xdotool({"keydown", "ctrl+alt+s"});
  pump(1200);
  xdotool({"keyup", "ctrl+alt+s"});
  pump_until(pressed_and_released);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // Other modifiers are another combination.
  seen.clear();
  xdotool({"key", "ctrl+shift+alt+s"});
  pump(200);
  EXPECT_TRUE(seen.empty());
}

TEST(GlobalKeys, HeldCombinationsAreRefused) {
  GlobalKeys keys;
  int first = 0;
  int second = 0;
  ASSERT_TRUE(keys.add(acc(kCtrl | kAlt, "e"), [&](bool pressed) { first += pressed; }));
  EXPECT_FALSE(keys.add(acc(kCtrl | kAlt, "e"), [&](bool pressed) { second += pressed; }));
  xdotool({"key", "ctrl+alt+e"});
  pump_until([&] { return first >= 1; });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);

  // Another client holds Ctrl+Alt+M.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("m")), ControlMask | Mod1Mask, DefaultRootWindow(other),
           False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_FALSE(keys.add(acc(kCtrl | kAlt, "m"), [](bool) {}));
  XCloseDisplay(other);
  EXPECT_TRUE(keys.add(acc(kCtrl | kAlt, "m"), [](bool) {}));

  // After clearing, the combination is free again, and no longer reported.
  keys.clear();
  xdotool({"key", "ctrl+alt+e"});
  pump(200);
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(keys.add(acc(kCtrl | kAlt, "e"), [](bool) {}));
  EXPECT_FALSE(keys.add(acc(kCtrl, "NoSuchKeyName"), [](bool) {}));
}

}  // namespace
}  // namespace platform::linux_os

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) return 1;
  return RUN_ALL_TESTS();
}
