// The real X11 layer under Xvfb: a window manager, two xterm windows whose
// titles change, input from xdotool. Run through xvfb-run (see CMakeLists).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "db/query.h"
#include "platform/fake/fake_shell.h"
#include "platform/linux/linux_system.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "tracker/state.h"
#include "tracker/tick.h"
#include "util/settings/settings.h"
#include "util/system.h"
#include "win/sample.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::must;

// A child process, ended when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end and returns its output.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The id of the window with exactly this name, waiting for it to appear.
std::string window_named(const std::string& name) {
  for (int i = 0; i < 100; ++i) {
    const std::string id = run("xdotool search --name '^" + name + "$' 2>/dev/null | head -n 1");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// Activates a window and returns the active window once it is that one (or
// the last one seen after 10 s): a window manager still starting on a busy
// machine can miss the first request or not yet publish the active window.
std::string activate(const std::string& id) {
  std::string active;
  for (int i = 0; i < 50; ++i) {
    run("xdotool windowactivate --sync " + id + " 2>/dev/null");
    active = run("xdotool getactivewindow 2>/dev/null");
    if (active == id) break;
    std::this_thread::sleep_for(200ms);
  }
  return active;
}

// Sends pointer motion and waits (up to 5 s) until the input watcher has
// seen it: a loaded machine may take a while, and what follows reads the
// watcher's answer. False when the motion never counted as input.
bool motion_seen(const std::string& motion) {
  const auto before = util::last_input_tick();
  run("xdotool " + motion);
  for (int i = 0; i < 500; ++i) {
    if (util::last_input_tick() != before) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class X11EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run through xvfb-run)";
    platform::linux_os::install();
    platform::fake::install_shell();
    tracker::state_reset();
    must(util::settings_update([](util::Settings& s) {
      s.work_reminder_min = 0;
      s.daily_goal_min = 0;
    }));
  }

  void ticks(int count, bool input) {
    for (int i = 0; i < count; ++i) {
      if (input) {
        EXPECT_TRUE(motion_seen("mousemove_relative 1 1")) << "tick " << i;
      }
      std::this_thread::sleep_for(600ms);
      tracker::tick(++n_);
    }
  }

  testing_support::FreshStore store;
  uint64_t n_ = 0;
};

TEST_F(X11EndToEnd, SamplesRealWindowsAndInput) {
  Child wm({"openbox"});
  ASSERT_TRUE(wm.ok());
  // The window manager publishes the active window once it runs.
  for (int i = 0; i < 100 && run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") ==
                                 std::string::npos;
       ++i) {
    std::this_thread::sleep_for(100ms);
  }
  Child alpha({"xterm", "-T", "alpha one", "-e", "sleep", "120"});
  Child beta({"xterm", "-T", "beta", "-e", "sleep", "120"});
  const std::string a = window_named("alpha one");
  const std::string b = window_named("beta");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Once the window manager has made beta active it has managed both windows,
  // so a late focus of a newly mapped window cannot take alpha's place below.
  ASSERT_EQ(activate(b), b);

  // The last-input value holds still without input and moves with it.
  run("xdotool mousemove 10 10");
  std::this_thread::sleep_for(2500ms);
  const auto before = util::last_input_tick();
  ASSERT_TRUE(before);
  EXPECT_GE(util::idle_seconds(), 2u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(util::last_input_tick(), before);
  EXPECT_TRUE(motion_seen("mousemove_relative 5 5"));
  // Whole seconds since the motion: a busy machine may take a second to get here.
  EXPECT_LE(util::idle_seconds(), 1u);

  // Absolute pointer motion sent through XTest (remote desktops, shared mice,
  // automation) gives no raw input events, yet it is input: three seconds of
  // it keep the idle time at a second or less throughout.
  std::this_thread::sleep_for(2500ms);
  ASSERT_GE(util::idle_seconds(), 2u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(motion_seen("mousemove " + std::to_string(200 + 40 * i) + " " +
                            std::to_string(300 + 20 * i)))
        << "motion " << i;
    EXPECT_LE(util::idle_seconds(), 1u) << "after motion " << i;
    std::this_thread::sleep_for(500ms);
  }

  must(tracker::work_start("timer"));
  ASSERT_EQ(activate(a), a);
  ticks(4, true);
  run("xdotool set_window --name 'alpha two' " + a);
  std::this_thread::sleep_for(200ms);
  ticks(2, true);
  ASSERT_EQ(activate(b), b);
  ticks(2, true);
  must(tracker::work_end());

  // Without _NET_WM_PID the X resource extension still names the process.
  run("xprop -id " + b + " -remove _NET_WM_PID");
  const auto sample = win::foreground_sample();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->exe, "xterm");
  EXPECT_EQ(sample->title, "beta");

  const nlohmann::json usage =
      db::query_json("SELECT exe, app, title, site FROM app_usage ORDER BY id");
  EXPECT_EQ(usage, nlohmann::json::parse(R"([
    {"exe":"xterm","app":"XTerm","title":"alpha one","site":""},
    {"exe":"xterm","app":"XTerm","title":"alpha two","site":""},
    {"exe":"xterm","app":"XTerm","title":"beta","site":""}])"));
  EXPECT_EQ(db::query_i64("SELECT SUM(total) FROM activity"), 8);
  EXPECT_EQ(db::query_i64("SELECT SUM(active) FROM activity"), 8);
}

}  // namespace
