// The Linux system's executable lookup: the table of known executables, the
// search path as $PATH writes it, and the wiring of the system to both.
#include "platform/linux/linux_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/image_names.h"
#include "support/temp_dir.h"

namespace platform::linux_os {
namespace {

namespace fs = std::filesystem;

// PATH and the working folder are the process's own: put back after the test.
class SearchPlace {
 public:
  SearchPlace() : cwd_(fs::current_path()) {
    if (const char* path = getenv("PATH")) path_ = path;
  }
  ~SearchPlace() {
    if (path_)
      setenv("PATH", path_->c_str(), 1);
    else
      unsetenv("PATH");
    std::error_code ec;
    fs::current_path(cwd_, ec);
  }
  SearchPlace(const SearchPlace&) = delete;
  SearchPlace& operator=(const SearchPlace&) = delete;

 private:
  fs::path cwd_;
  std::optional<std::string> path_;
};

void make_program(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  fs::permissions(file, fs::perms::owner_all);
}

TEST(LinuxSystem, ImageFileLooksForTheKnownExecutablesOnThePath) {
  SearchPlace place;
  testing_support::TempDir tmp;
  make_program(tmp.path() / "bin" / "chromium");
  make_program(tmp.path() / "bin" / "xterm");
  setenv("PATH", (tmp.path() / "bin").c_str(), 1);
  install();
  EXPECT_EQ(platform::system().image_file("chrome.exe"), "chromium");
  EXPECT_EQ(platform::system().image_file("firefox.exe"), std::nullopt);
  EXPECT_EQ(platform::system().image_file("xterm"), std::nullopt)
      << "an executable under its own name has no other";
}

// An empty entry of $PATH means the working folder to a shell; a program
// lying there (a download, a checked-out project) is not an installed one.
TEST(LinuxSystem, AnEmptyPathEntryDoesNotSearchTheWorkingFolder) {
  SearchPlace place;
  testing_support::TempDir tmp;
  const fs::path here = tmp.path() / "here";
  make_program(here / "chromium");
  make_program(here / "firefox");
  const std::string empty = (tmp.path() / "empty").string();
  fs::create_directories(empty);
  fs::current_path(here);
  install();
  for (const std::string& path :
       {":" + empty, empty + "::" + empty, empty + ":", std::string(":"), std::string()}) {
    SCOPED_TRACE("PATH=" + path);
    EXPECT_EQ(installed_file("chrome.exe", path), std::nullopt);
    EXPECT_EQ(installed_file("firefox.exe", path), std::nullopt);
    if (path.empty()) continue;  // an empty $PATH falls back to the usual folders
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(platform::system().image_file("chrome.exe"), std::nullopt);
  }
  // Named as a folder, the same place is searched.
  setenv("PATH", (":" + here.string()).c_str(), 1);
  EXPECT_EQ(platform::system().image_file("chrome.exe"), "chromium");
}

// Every row of the table of known executables: its names' shape, its lookup
// under any case, and the way back from its image name to an installed file.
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
