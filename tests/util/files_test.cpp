#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A known umask, so a file opened with a looser mode than asked shows it.
struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
};

// Writes past `bytes` fail with EFBIG instead of raising SIGXFSZ.
struct FileSizeLimit {
  rlimit old{};
  void (*old_handler)(int);
  explicit FileSizeLimit(rlim_t bytes) : old_handler(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit lower = old;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
};

TEST(ReplaceFile, WritesWholeWithTheModeAskedAndLeavesNoTemporary) {
  const ScopedUmask umask(022);
  struct Case {
    const char* name;
    util::ReplaceOptions options;
    unsigned want;
  } cases[] = {
      {"private by default", {}, 0600},
      {"a mode the caller chose", {.mode = 0644, .sync_dir = false}, 0644},
  };
  for (const auto& c : cases) {
    Folder dir;
    const fs::path target = dir.path / "out.txt";
    ASSERT_TRUE(util::replace_file(target, "first", c.options)) << c.name;
    ASSERT_TRUE(util::replace_file(target, "second", c.options)) << c.name;
    EXPECT_EQ(read(target), "second") << c.name;
    EXPECT_EQ(mode_of(target), c.want) << c.name;
    EXPECT_EQ(dir.entries(), 1u) << c.name;
  }
}

// The new bytes go to a new file: a reader that opened the old one (or a hard
// link to it) keeps the old bytes whole instead of seeing them cut and rewritten.
TEST(ReplaceFile, AReaderOfTheOldFileKeepsItsBytes) {
  Folder dir;
  const fs::path target = dir.path / "out.txt";
  ASSERT_TRUE(util::replace_file(target, "old bytes"));
  fs::create_hard_link(target, dir.path / "held");
  ASSERT_TRUE(util::replace_file(target, "new"));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(dir.path / "held"), "old bytes");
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

// A write that fails part way (here the file size limit; a full disk alike)
// leaves the target as it was and no temporary behind.
TEST(ReplaceFile, AFailedWriteKeepsTheOldFileAndCleansUp) {
  Folder dir;
  const fs::path target = dir.path / "out.txt";
  ASSERT_TRUE(util::replace_file(target, "old"));
  {
    const FileSizeLimit limit(4);
    const auto done = util::replace_file(target, "far more than four bytes");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind(target.string() + ": ", 0), 0u) << done.error();
    EXPECT_FALSE(util::write_new_file(dir.path / "staged", "far more than four bytes"));
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(WriteNewFile, RefusesAnExistingFileOrLink) {
  const ScopedUmask umask(022);
  Folder dir;
  const fs::path p = dir.path / "new";
  ASSERT_TRUE(util::write_new_file(p, "a"));
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_FALSE(util::write_new_file(p, "b"));
  EXPECT_EQ(read(p), "a");
  fs::create_symlink(dir.path / "elsewhere", dir.path / "l");
  EXPECT_FALSE(util::write_new_file(dir.path / "l", "b"));
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

}  // namespace
