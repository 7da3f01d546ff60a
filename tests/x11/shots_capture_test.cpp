// Screen capture over a real X server: two monitors made with xrandr (the
// primary on the right), MIT-SHM against plain GetImage, a server without
// MIT-SHM, and rectangles that cannot be read. Run through xvfb-run with
// -noreset, so the monitors outlive the xrandr calls (see CMakeLists).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/query.h"
#include "platform/linux/display_loss.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/x11_capture.h"
#include "shots/capture.h"
#include "shots/files.h"
#include "shots/image.h"
#include "shots/jpeg.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::MonitorRect;

int sh(const std::string& command) {
  return std::system(command.c_str());
}

class X11Shots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(sh("xrandr --setmonitor Left 1280/338x1024/270+0+0 none"), 0);
    ASSERT_EQ(sh("xrandr --setmonitor '*Right' 1920/508x1080/286+1280+0 screen"), 0);
    ASSERT_EQ(sh("xsetroot -solid '#3366cc'"), 0);
  }
  X11Shots() { platform::linux_os::install(); }

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
  testing_support::TempDir dir_;
};

// The middle pixel of a decoded picture.
std::array<int, 3> middle(const shots::RgbImage& img) {
  const uint8_t* p =
      img.px.data() + (static_cast<size_t>(img.height / 2) * img.width + img.width / 2) * 3;
  return {p[0], p[1], p[2]};
}

TEST_F(X11Shots, TwoMonitorsPrimaryOnTheRightIsM1) {
  const auto monitors = platform::system().monitors();
  ASSERT_EQ(monitors.size(), 2u);

  util::Settings s = util::settings_get();
  s.shots_folder = (dir_.path() / "Shots").string();
  s.shots_quality = 90;
  const auto r = shots::shot_capture(s);
  EXPECT_EQ(r.count, 2u);
  const auto rows = db::query_json("SELECT path, monitor, size FROM screenshots ORDER BY monitor");
  ASSERT_EQ(rows.size(), 2u);
  const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 1024}};
  for (size_t i = 0; i < 2; ++i) {
    const fs::path path = rows[i]["path"].get<std::string>();
    EXPECT_EQ(rows[i]["monitor"], i + 1);
    EXPECT_TRUE(shots::shot_file_ours(path, s.shots_folder)) << path;
    const std::string name = path.filename().string();
    EXPECT_EQ(name.substr(8), "-m" + std::to_string(i + 1) + ".jpg") << name;
    EXPECT_EQ(rows[i]["size"], fs::file_size(path));
    const auto img = shots::jpeg_decode(testing_support::read_text(path));
    ASSERT_TRUE(img);
    EXPECT_EQ(std::make_pair(img->width, img->height), sizes[i]);
    // The root's colour, in the right channel order.
    const auto px = middle(*img);
    EXPECT_NEAR(px[0], 0x33, 6);
    EXPECT_NEAR(px[1], 0x66, 6);
    EXPECT_NEAR(px[2], 0xcc, 6);
  }
}

TEST_F(X11Shots, SharedMemoryAndPlainGiveTheSamePicture) {
  const MonitorRect rect{1280, 0, 1920, 1080, true};
  const auto shm = platform::linux_os::x11_capture(rect);
  const auto plain = platform::linux_os::x11_capture(rect, platform::linux_os::CaptureWay::plain);
  ASSERT_TRUE(shm);
  ASSERT_TRUE(plain);
  EXPECT_EQ(shm->width, 1920);
  EXPECT_EQ(shm->height, 1080);
  EXPECT_EQ(shm->bgrx, plain->bgrx);
  EXPECT_EQ(shm->bgrx[0], 0xcc);  // blue first
  EXPECT_EQ(shm->bgrx[2], 0x33);

  // Rectangles off the screen or of no size: nothing, and the process goes on.
  EXPECT_FALSE(platform::linux_os::x11_capture({3000, 0, 1920, 1080, false}));
  EXPECT_FALSE(platform::linux_os::x11_capture({3000, 0, 1920, 1080, false},
                                               platform::linux_os::CaptureWay::plain));
  EXPECT_FALSE(platform::linux_os::x11_capture({0, 0, 0, 100, false}));
  EXPECT_TRUE(platform::linux_os::x11_capture({0, 0, 16, 16, false}));
}

// An X server of the test's own, ended when the object goes. The server picks
// a display no other server holds and writes its number to the pipe once it
// accepts connections: tests and other programs start X servers of their own
// at the same time.
class PrivateServer {
 public:
  explicit PrivateServer(std::vector<std::string> extra) {
    int ready[2];
    if (pipe(ready) != 0) return;
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                                     "-screen",   "0",          "640x480x24",
                                     "-nolisten", "tcp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    close(ready[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateServer() { end(SIGTERM); }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Empty when the server did not start.
  const std::string& display() const { return display_; }
  // Ends the server and waits until it is gone (when it is this process's child).
  void end(int signal) {
    const pid_t pid = std::exchange(pid_, -1);
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// DISPLAY set for the length of a scope.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display)
      : old_(getenv("DISPLAY") ? getenv("DISPLAY") : "") {
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~ScopedDisplay() { setenv("DISPLAY", old_.c_str(), 1); }
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  std::string old_;
};

// A second server started without the MIT-SHM extension.
TEST_F(X11Shots, ServerWithoutSharedMemory) {
  PrivateServer server({"-extension", "MIT-SHM"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  std::optional<platform::Frame> frame;
  {
    ScopedDisplay scoped(server.display());
    ASSERT_EQ(sh("xdpyinfo -queryExtensions | grep -q MIT-SHM"), 256)
        << "the server offers no MIT-SHM";
    frame = platform::linux_os::x11_capture({0, 0, 640, 480, true});
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->bgrx.size(), 640u * 480u * 4u);
}

// The server goes away while a capture holds its picture, both ways: the
// capture's remaining calls fail, the loss is marked for the main loop, and
// the thread returns. Xlib's default would end the process from inside the
// capture. Run in a child process, since the loss is process-wide.
TEST_F(X11Shots, ServerLostDuringACaptureIsMarkedNotFatal) {
  for (const auto way :
       {platform::linux_os::CaptureWay::automatic, platform::linux_os::CaptureWay::plain}) {
    const bool plain = way == platform::linux_os::CaptureWay::plain;
    SCOPED_TRACE(plain ? "plain" : "shared memory");
    PrivateServer server({});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("DISPLAY", server.display().c_str(), 1);
      bool lent = false;
      // The child cannot wait for its sibling: it ends the server and the
      // capture's next call finds the connection gone.
      const bool taken =
          platform::linux_os::x11_capture_with({0, 0, 640, 480, true}, way, [&](const auto&) {
            lent = true;
            server.end(SIGKILL);
          });
      _exit(!lent ? 3 : platform::linux_os::display_lost() ? (taken ? 0 : 4) : 2);
    }
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the capture hangs after the server went away";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // 1: Xlib's exit; 2: the loss was not marked; 3: no picture was lent; 4: reported as not taken.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
