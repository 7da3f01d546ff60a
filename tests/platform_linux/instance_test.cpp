// The single-instance guard: a second start hands over to the first, which
// hears its arguments on the GLib main loop.
#include "platform/linux/instance.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "util/files/live_files.h"
#include "util/files/whole_file.h"

namespace platform::linux_os {
namespace {

using Outcome = InstanceGuard::Outcome;

// Runs the default main context until done() or ten seconds have passed.
template <typename F>
bool iterate_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(InstanceGuard, SecondStartHandsOverWithItsArguments) {
  testing_support::TempDir dir;
  Outcome first{};
  auto guard = InstanceGuard::acquire(dir.path(), {"hourloom"}, &first);
  ASSERT_EQ(first, Outcome::kFirst);
  ASSERT_TRUE(guard);
  std::vector<std::string> heard;
  std::string heard_cwd;
  std::atomic<int> calls{0};
  guard->watch([&](const std::vector<std::string>& args, const std::string& cwd) {
    heard = args;
    heard_cwd = cwd;
    ++calls;
  });

  std::atomic<int> second{-1};
  std::thread later([&]() {
    Outcome o{};
    auto none = InstanceGuard::acquire(dir.path(), {"hourloom", "--autostart", "\xff"}, &o);
    EXPECT_FALSE(none);
    second = static_cast<int>(o);
  });
  EXPECT_TRUE(iterate_until([&]() { return second.load() >= 0; }));
  later.join();
  EXPECT_EQ(second.load(), static_cast<int>(Outcome::kHandedOver));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"hourloom", "--autostart", "\xEF\xBF\xBD"}));
  EXPECT_EQ(heard_cwd, std::filesystem::current_path().string());
}

TEST(InstanceGuard, LockGoesWithTheGuardAndAStaleSocketIsReplaced) {
  testing_support::TempDir dir;
  // What a killed run leaves behind: a socket file nobody listens on.
  std::ofstream(dir.path() / "hourloom.sock") << "";
  Outcome o{};
  auto guard = InstanceGuard::acquire(dir.path(), {"hourloom"}, &o);
  ASSERT_EQ(o, Outcome::kFirst);
  guard.reset();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hourloom.sock"));
  auto again = InstanceGuard::acquire(dir.path(), {"hourloom"}, &o);
  EXPECT_EQ(o, Outcome::kFirst);
  EXPECT_TRUE(again);
}

TEST(InstanceGuard, AHungInstanceIsReportedNotWaitedForForever) {
  testing_support::TempDir dir;
  Outcome o{};
  auto guard = InstanceGuard::acquire(dir.path(), {"hourloom"}, &o);
  ASSERT_EQ(o, Outcome::kFirst);
  // No main loop runs: the first never answers.
  const auto start = std::chrono::steady_clock::now();
  auto none = InstanceGuard::acquire(dir.path(), {"hourloom"}, &o);
  EXPECT_FALSE(none);
  EXPECT_EQ(o, Outcome::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
}

// The lock and the socket are live files: a file the user chose is never put
// in their place (a second instance would then run on the same data).
TEST(InstanceGuard, NoChosenFileReplacesTheLockOrTheSocket) {
  testing_support::TempDir dir;
  ::setenv("ZQX_DATA", dir.path().c_str(), 1);
  Outcome o{};
  auto guard = InstanceGuard::acquire(dir.path(), {"hourloom"}, &o);
  ASSERT_EQ(o, Outcome::kFirst);
  for (const char* name : {"hourloom.lock", "hourloom.sock"}) {
    const auto done = util::replace_file(dir.path() / name, "export", {.chosen = true});
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error(), util::kLiveFileError) << name;
  }
  ::unsetenv("ZQX_DATA");
}

TEST(InstanceGuard, SocketNameFitsTheAddress) {
  EXPECT_EQ(instance_socket_name("/home/a/.local/share/Hourloom"),
            "/home/a/.local/share/Hourloom/hourloom.sock");
  const std::string deep = "/tmp/" + std::string(150, 'x');
  const std::string name = instance_socket_name(deep);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name[0], '\0');  // an abstract name
  EXPECT_NE(name, instance_socket_name(deep + "y"));
}

}  // namespace
}  // namespace platform::linux_os
