// Programs started for the user (the file manager, the browser) begin with
// the signals as a program started from the desktop would, not with the ones
// this program ignores or blocks for itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/desktop.h"
#include "support/temp_dir.h"

namespace platform::linux_os {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The "SigIgn:" or "SigBlk:" line of a /proc status text: a mask in hex.
std::string status_line(const std::string& status, const std::string& key) {
  const size_t at = status.find(key + ":");
  if (at == std::string::npos) return "missing";
  const size_t start = status.find_first_not_of(" \t", at + key.size() + 1);
  return status.substr(start, status.find('\n', start) - start);
}

TEST(DesktopOpen, StartedProgramsGetDefaultSignalsNoneBlocked) {
  testing_support::TempDir tmp;
  // The stand-in xdg-open writes down its own signal state.
  const fs::path report = tmp.path() / "status";
  fs::create_symlink(HL_SIGNAL_PROBE, tmp.path() / "xdg-open");
  setenv("ZQX_SIGNAL_PROBE_OUT", report.c_str(), 1);
  const std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (tmp.path().string() + ":/usr/bin:/bin").c_str(), 1);

  // As the programs set them for themselves, and a signal blocked on the calling thread.
  const auto old_pipe = signal(SIGPIPE, SIG_IGN);
  const auto old_xfsz = signal(SIGXFSZ, SIG_IGN);
  sigset_t blocked;
  sigset_t old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  const std::function<void()> opens[] = {
      [] { desktop_open_url("https://example.org/"); },
      [&] { desktop_open_path(tmp.path() / "report.pdf", false); },
  };
  for (size_t i = 0; i < std::size(opens); ++i) {
    SCOPED_TRACE(i == 0 ? "open_url" : "open_path");
    fs::remove(report);
    opens[i]();
    // Only the started program makes the file; the deadline is for a hung start alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string status = read(report);
    ASSERT_FALSE(status.empty()) << "the program did not start";
    // The C library's own spawn leaves its two internal signals (32 and 33)
    // ignored, whatever is asked: only the standard ones are the program's.
    const uint64_t ignored = std::stoull(status_line(status, "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & 0x7fffffffu, 0u) << std::hex << ignored;
    EXPECT_EQ(status_line(status, "SigBlk"), "0000000000000000");
  }

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  signal(SIGPIPE, old_pipe);
  signal(SIGXFSZ, old_xfsz);
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("ZQX_SIGNAL_PROBE_OUT");
}

}  // namespace
}  // namespace platform::linux_os
