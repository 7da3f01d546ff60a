// The names Linux gives programs and applications: executables and their
// Windows image names, and the entries of the desktop's menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/names/image_names.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::linux_os::DesktopEntry;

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
  const std::string path = ":" + (tmp.path() / "a").string() + "::" + (tmp.path() / "b").string() + ":" +
                           (tmp.path() / "c").string() + ":";
  using platform::linux_os::installed_file;
  EXPECT_EQ(installed_file("chrome.exe", path), "chromium");
  EXPECT_EQ(installed_file("firefox.exe", path), "firefox-esr");
  EXPECT_EQ(installed_file("xterm", path), std::nullopt) << "an executable under its own name has no other";
  EXPECT_EQ(installed_file("brave.exe", path), std::nullopt);
  EXPECT_EQ(installed_file("chrome.exe", ""), std::nullopt);
}

TEST(DesktopEntries, ParseAndMatch) {
  auto code = platform::linux_os::desktop_entry_parse(
      "code", "[Desktop Entry]\nName=Visual Studio Code\nExec=/usr/share/code/code --unity-launch %F\n"
              "StartupWMClass=Code\n[Desktop Action new-empty-window]\nName=New Empty Window\n");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->name, "Visual Studio Code");
  EXPECT_EQ(code->exec_name, "code");
  EXPECT_EQ(code->wm_class, "Code");
  auto term = platform::linux_os::desktop_entry_parse("org.gnome.Terminal",
                                                      "[Desktop Entry]\nName = Terminal\nExec=env A=1 gnome-terminal\n");
  ASSERT_TRUE(term);
  EXPECT_EQ(term->exec_name, "gnome-terminal");
  EXPECT_FALSE(platform::linux_os::desktop_entry_parse("x", "[Desktop Entry]\nExec=x\n"));
  EXPECT_FALSE(platform::linux_os::desktop_entry_parse("x", "[Desktop Entry]\nName=X\nHidden=true\n"));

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
  const Case cases[] = {
      {"electron", "code", "Visual Studio Code"},  // by StartupWMClass, any case
      {"firefox-esr", "Firefox-esr", "Firefox ESR"},  // by the entry's id
      {"xterm", "", "XTerm"},                      // by Exec
      {"unknown", "Unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::linux_os::desktop_name(entries, c.exec, c.wm_class), c.name) << c.exec;
}

}  // namespace

namespace platform::linux_os {
namespace {

namespace fs = std::filesystem;

void make_program(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  fs::permissions(file, fs::perms::owner_all);
}

// The whole table, row by row and in order: a changed, lost or moved row
// renames what the category rules and the browser table see.
TEST(ImageNames, TheWholeTableOfKnownExecutables) {
  const auto table = image_aliases();
  ASSERT_FALSE(table.empty());

  // Each row's shape: a lower-case file name, never a Windows name itself, to a
  // lower-case Windows name; each file name once.
  const auto lower_name = [](std::string_view s) {
    return !s.empty() &&
           s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string_view::npos;
  };
  std::set<std::string_view> seen;
  testing_support::TempDir tmp;
  for (const auto& [linux_name, windows_name] : table) {
    SCOPED_TRACE(std::string(linux_name));
    EXPECT_TRUE(lower_name(linux_name));
    EXPECT_FALSE(linux_name.ends_with(".exe"));
    EXPECT_TRUE(lower_name(windows_name));
    EXPECT_TRUE(windows_name.size() > 4 && windows_name.ends_with(".exe"));
    EXPECT_TRUE(seen.insert(linux_name).second) << "twice";
    EXPECT_EQ(image_name(linux_name), windows_name);
    std::string upper(linux_name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(image_name(upper), windows_name);
    // Found back from its image name when it is the only one installed...
    const fs::path alone = tmp.path() / "alone" / linux_name;
    make_program(alone / linux_name);
    EXPECT_EQ(installed_file(windows_name, alone.string()), linux_name);
    // ...and the image name's first row wins when all are.
    make_program(tmp.path() / "all" / linux_name);
  }
  for (const auto& [linux_name, windows_name] : table) {
    const auto first = std::find_if(table.begin(), table.end(),
                                    [&](const auto& row) { return row.second == windows_name; });
    EXPECT_EQ(installed_file(windows_name, (tmp.path() / "all").string()), first->first)
        << windows_name;
  }
}

}  // namespace
}  // namespace platform::linux_os
