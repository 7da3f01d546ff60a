/*
 * Checks how util::data_dir, util::docs_dir and util::cache_dir choose a folder from environment
 * variables and user-dirs.dirs, which of them create it, and with what permissions. The fixture
 * saves the five variables these lookups read before each test and puts them back afterwards, so
 * each test can point HOME and the XDG variables at its own temporary folder.
 */
#include "util/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_text;

// Restores the variables the data folder depends on after each test.
class PathsTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZQX_DATA", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* v = getenv(name);
      // An unset variable is saved as nullopt, so TearDown unsets it again instead of leaving it
      // set to an empty string.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
  }
  TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, ZqxDataIsUsedVerbatimAndCreated) {
  const fs::path dir = tmp_.path() / "nested" / "data";
  setenv("ZQX_DATA", dir.c_str(), 1);
  // ZQX_DATA is returned as given, with no app folder appended, and the missing folders on its way
  // are created.
  EXPECT_EQ(util::data_dir(), dir);
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(PathsTest, XdgDataHomeThenHome) {
  unsetenv("ZQX_DATA");
  setenv("HOME", (tmp_.path() / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp_.path() / "xdg").c_str(), 1);
  // An absolute XDG_DATA_HOME wins over HOME, with Hourloom appended.
  EXPECT_EQ(util::data_dir(), tmp_.path() / "xdg" / "Hourloom");
  // A relative XDG_DATA_HOME counts as unset, so the lookup falls back to HOME/.local/share.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(util::data_dir(), tmp_.path() / "home" / ".local" / "share" / "Hourloom");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(util::data_dir(), tmp_.path() / "home" / ".local" / "share" / "Hourloom");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "home" / ".local" / "share" / "Hourloom"));
}

TEST_F(PathsTest, DocumentsFromUserDirsOrDefault) {
  const fs::path home = tmp_.path() / "home";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // With no user-dirs.dirs, the documents folder defaults to HOME/Documents.
  EXPECT_EQ(util::docs_dir(), home / "Documents" / "Hourloom");
  // Comment lines and other keys are skipped, and $HOME in the quoted value is replaced by HOME.
  write_text(home / ".config" / "user-dirs.dirs",
             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(util::docs_dir(), home / "Dokumente" / "Hourloom");
  write_text(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // An absolute value is used as it stands.
  EXPECT_EQ(util::docs_dir(), fs::path("/srv/docs/Hourloom"));
  EXPECT_FALSE(fs::exists(home / "Documents"));  // never created here
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // Keeps only the permission bits, so a folder made 0700 compares equal to 0700u; a failed stat
  // gives 0.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The data folder holds window titles and sites: made for its owner alone
// whatever the umask, and an existing one that others may read is narrowed.
TEST_F(PathsTest, DataFolderIsTheUsersAlone) {
  // Under umask 022 a plain mkdir would give 0755, so a result of 0700 shows the mode is set
  // explicitly.
  const mode_t old_mask = ::umask(022);
  unsetenv("ZQX_DATA");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", (tmp_.path() / "home").c_str(), 1);
  const fs::path made = util::data_dir();
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of(tmp_.path() / "home" / ".local"), 0700u) << "missing parents too";

  const fs::path existing = tmp_.path() / "existing";
  fs::create_directory(existing);
  // Each mode that lets group or others in, even for search alone as 0701 does, is narrowed to
  // 0700.
  for (const mode_t mode : {0755u, 0750u, 0701u, 0777u}) {
    ::chmod(existing.c_str(), mode);
    setenv("ZQX_DATA", existing.c_str(), 1);
    EXPECT_EQ(util::data_dir(), existing);
    EXPECT_EQ(mode_of(existing), 0700u) << std::oct << mode;
  }
  ::umask(old_mask);
}

TEST_F(PathsTest, CacheFolderFollowsXdgThenHome) {
  setenv("HOME", (tmp_.path() / "home").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp_.path() / "cache").c_str(), 1);
  EXPECT_EQ(util::cache_dir(), tmp_.path() / "cache" / "Hourloom");
  setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  EXPECT_EQ(util::cache_dir(), tmp_.path() / "home" / ".cache" / "Hourloom");
  // cache_dir only works out the path, as docs_dir does.
  EXPECT_FALSE(fs::exists(tmp_.path() / "home" / ".cache")) << "not created";
}

TEST_F(PathsTest, UncreatableFolderIsIgnored) {
  write_text(tmp_.path() / "file", "x");
  setenv("ZQX_DATA", (tmp_.path() / "file" / "data").c_str(), 1);
  // A path under a regular file cannot be created, yet data_dir still returns it rather than
  // failing.
  EXPECT_EQ(util::data_dir(), tmp_.path() / "file" / "data");
}

}  // namespace
