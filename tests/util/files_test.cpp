#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "hl-files-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path), {})); }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReplaceFile, WritesWholeWithTheModeAskedAndLeavesNoTemporary) {
  Folder dir;
  const fs::path target = dir.path / "out.txt";
  ASSERT_TRUE(util::replace_file(target, "first"));
  ASSERT_TRUE(util::replace_file(target, "second"));
  EXPECT_EQ(read(target), "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(ReplaceFile, ReplacesALinkAtTheTargetRatherThanWritingThroughIt) {
  Folder dir;
  const fs::path victim = dir.path / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, dir.path / "link");
  ASSERT_TRUE(util::replace_file(dir.path / "link", "new"));
  EXPECT_EQ(read(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path / "link"));
}

TEST(ReplaceFile, AFailureNamesTheTargetAndCleansUp) {
  Folder dir;
  const fs::path target = dir.path / "sub";  // a folder: the rename over it fails
  fs::create_directory(target);
  { std::ofstream(target / "x") << "x"; }
  const auto done = util::replace_file(target, "bytes");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().rfind(target.string() + ": ", 0), 0u) << done.error();
  EXPECT_EQ(dir.entries(), 1u);  // the temporary is gone
}

TEST(WriteNewFile, RefusesAnExistingFileOrLink) {
  Folder dir;
  const fs::path p = dir.path / "new";
  ASSERT_TRUE(util::write_new_file(p, "a"));
  EXPECT_FALSE(util::write_new_file(p, "b"));
  EXPECT_EQ(read(p), "a");
  fs::create_symlink(dir.path / "elsewhere", dir.path / "l");
  EXPECT_FALSE(util::write_new_file(dir.path / "l", "b"));
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

}  // namespace
