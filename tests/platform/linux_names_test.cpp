/*
 * Tests the Linux naming helpers. It checks how an executable's name maps to a Windows-style image
 * name, and which executable on a colon-separated search path stands behind such a name. It also
 * checks how desktop-entry text is parsed and how a running program is matched to an entry's
 * display name. Last, it reads a process's image path from its pid.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/image_names.h"
#include "platform/linux/x11_foreground.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::linux_os::DesktopEntry;

// Case does not matter for known names: "Firefox" gives "firefox.exe". A name not in the table
// comes back lowercased and without ".exe" ("XTerm" gives "xterm"), "firefox.exe" comes back
// unchanged, and the empty name maps to the empty name.
TEST(ImageNames, KnownExecutablesTakeTheirWindowsNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"firefox", "firefox.exe"},        {"firefox-esr", "firefox.exe"},    {"google-chrome", "chrome.exe"},
      {"chrome", "chrome.exe"},          {"chromium", "chrome.exe"},        {"msedge", "msedge.exe"},
      {"brave", "brave.exe"},            {"opera", "opera.exe"},            {"vivaldi-bin", "vivaldi.exe"},
      {"code", "code.exe"},              {"slack", "slack.exe"},            {"zoom", "zoom.exe"},
      {"steam", "steam.exe"},            {"spotify", "spotify.exe"},        {"vlc", "vlc.exe"},
      {"teams-for-linux", "ms-teams.exe"}, {"Firefox", "firefox.exe"},    {"gedit", "gedit"},
      {"XTerm", "xterm"},                {"firefox.exe", "firefox.exe"},    {"", ""},
  };
  for (const auto& [linux_name, expected] : cases) EXPECT_EQ(platform::linux_os::image_name(linux_name), expected);
}

// The executables behind an image name, looked up in the search path's folders.
TEST(ImageNames, InstalledFileOnTheSearchPath) {
  testing_support::TempDir tmp;
  // Each helper file is a tiny shell script, and its permission bits are set explicitly. Read and
  // write without execute marks a file that must not count as a program.
  const auto make = [&](const std::string& dir, const std::string& name, fs::perms mode) {
    fs::create_directories(tmp.path() / dir);
    std::ofstream(tmp.path() / dir / name) << "#!/bin/sh\n";
    fs::permissions(tmp.path() / dir / name, mode);
  };
  constexpr auto kRun = fs::perms::owner_all;
  make("a", "google-chrome", fs::perms::owner_read | fs::perms::owner_write);  // not a program
  make("b", "chromium", kRun);
  make("b", "xterm", kRun);
  make("c", "firefox-esr", kRun);
  fs::create_directories(tmp.path() / "a" / "firefox");  // a folder of that name is no program
  // The path has empty entries at its start, in its middle and at its end (":a::b:c:"). The lookup
  // must still reach the real folders despite them.
  const std::string path = ":" + (tmp.path() / "a").string() + "::" + (tmp.path() / "b").string() + ":" +
                           (tmp.path() / "c").string() + ":";
  using platform::linux_os::installed_file;
  // The only "google-chrome" on the path is not executable, so the answer is the "chromium" found
  // in folder b.
  EXPECT_EQ(installed_file("chrome.exe", path), "chromium");
  EXPECT_EQ(installed_file("firefox.exe", path), "firefox-esr");
  EXPECT_EQ(installed_file("xterm", path), std::nullopt) << "an executable under its own name has no other";
  EXPECT_EQ(installed_file("brave.exe", path), std::nullopt);
  // An empty search path has no folders, so no name resolves.
  EXPECT_EQ(installed_file("chrome.exe", ""), std::nullopt);
}

TEST(DesktopEntries, ParseAndMatch) {
  // exec_name is the file name of Exec's first word, so the folder and the trailing "%F" are
  // dropped. The later [Desktop Action] section's Name does not replace the main entry's Name.
  auto code = platform::linux_os::desktop_entry_parse(
      "code", "[Desktop Entry]\nName=Visual Studio Code\nExec=/usr/share/code/code --unity-launch %F\n"
              "StartupWMClass=Code\n[Desktop Action new-empty-window]\nName=New Empty Window\n");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->name, "Visual Studio Code");
  EXPECT_EQ(code->exec_name, "code");
  EXPECT_EQ(code->wm_class, "Code");
  // Blanks around "=" are trimmed. Leading "env" and its VAR=value assignments are skipped, so
  // exec_name is the program that follows them.
  auto term = platform::linux_os::desktop_entry_parse("org.gnome.Terminal",
                                                      "[Desktop Entry]\nName = Terminal\nExec=env A=1 gnome-terminal\n");
  ASSERT_TRUE(term);
  EXPECT_EQ(term->exec_name, "gnome-terminal");
  // An entry without a Name is rejected, and so is one marked Hidden=true.
  EXPECT_FALSE(platform::linux_os::desktop_entry_parse("x", "[Desktop Entry]\nExec=x\n"));
  EXPECT_FALSE(platform::linux_os::desktop_entry_parse("x", "[Desktop Entry]\nName=X\nHidden=true\n"));

  // The fields are positional: the id, the display name, the window class and the Exec name. This
  // order matches what the parse above fills in.
  const std::vector<DesktopEntry> entries = {
      {"firefox-esr", "Firefox ESR", "", "firefox-esr"},
      {"code", "Visual Studio Code", "Code", "code"},
      {"xterm", "XTerm", "", "xterm"},
  };
  struct Case {
    const char* exec;
    const char* wm_class;
    std::optional<std::string> name;
  };
  // Each case matches through a different field. The first matches by window class ignoring case,
  // the second by the entry's id, and the third by Exec. A program that matches none of them gives
  // nullopt.
  const Case cases[] = {
      {"electron", "code", "Visual Studio Code"},  // by StartupWMClass, any case
      {"firefox-esr", "Firefox-esr", "Firefox ESR"},  // by the entry's id
      {"xterm", "", "XTerm"},                      // by Exec
      {"unknown", "Unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::linux_os::desktop_name(entries, c.exec, c.wm_class), c.name) << c.exec;
}

// A negative pid and a pid that does not exist both yield the empty string rather than an error.
// file_name_of keeps only the last path component, here the test binary's own name.
TEST(ProcessImage, ReadsTheExeLink) {
  const std::string self = platform::linux_os::process_image(getpid());
  EXPECT_EQ(platform::linux_os::file_name_of(self), "test_platform");
  EXPECT_EQ(platform::linux_os::process_image(-1), "");
  EXPECT_EQ(platform::linux_os::process_image(999999999), "");
}

}  // namespace
