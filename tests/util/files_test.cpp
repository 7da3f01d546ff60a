#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/setup.h"
#include "support/child.h"
#include "support/fail_points.h"
#include "support/file_size_limit.h"
#include "util/files/chosen_read.h"
#include "util/files/descriptors.h"
#include "util/files/live_files.h"
#include "util/files/temporaries.h"
#include "util/files/whole_file.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FileSizeLimit;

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
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(path), {}));
  }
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

// A new file under the one name given, never one that is there.
util::Result<fs::path> write_new(const fs::path& path, std::string_view bytes) {
  return util::write_new_file_first_free([&](unsigned) { return path; }, 1, bytes, path);
}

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
    EXPECT_FALSE(write_new(dir.path / "staged", "far more than four bytes"));
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(WriteNewFile, RefusesAnExistingFileOrLink) {
  const ScopedUmask umask(022);
  Folder dir;
  const fs::path p = dir.path / "new";
  ASSERT_TRUE(write_new(p, "a"));
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_FALSE(write_new(p, "b"));
  EXPECT_EQ(read(p), "a");
  fs::create_symlink(dir.path / "elsewhere", dir.path / "l");
  EXPECT_FALSE(write_new(dir.path / "l", "b"));
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

// Where the file cannot be made, the answer is the system's reason for the
// target, not "File exists" after every name was tried. A folder that is a
// file fails even for root; a folder without write permission only for users,
// so that case runs in a child as one (relative to the folder it works in).
TEST(CreateTemporary, AFolderThatCannotTakeItGivesTheReasonForTheTarget) {
  Folder dir;
  { std::ofstream(dir.path / "plain") << "x"; }
  fs::create_directory(dir.path / "closed");
  fs::permissions(dir.path / "closed", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    fs::path target;
    const char* reason;
    bool as_user;
  } cases[] = {
      {dir.path / "plain" / "out.csv", "Not a directory", false},
      {fs::path("closed") / "out.csv", "Permission denied", true},
      {dir.path / "missing" / "out.csv", "No such file or directory", false},
      // A NUL would end the name early: the system would write another file.
      {dir.path / std::string("n\0.csv", 6), "Invalid argument", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Both errors, or what was made instead.
    const auto errors = [&] {
      const auto made = util::create_temporary(c.target);
      const auto replaced = util::replace_file(c.target, "bytes", {.chosen = true});
      return (made ? std::string("made ") + made->path.string() : made.error()) + "\n" +
             (replaced ? std::string("replaced") : replaced.error());
    };
    const std::string reason = c.target.string() + ": " + c.reason;
    EXPECT_EQ(c.as_user ? testing_support::in_child_as_user(dir.path, errors) : errors(),
              reason + "\n" + reason);
  }
  EXPECT_FALSE(fs::exists(dir.path / "n"));
  EXPECT_TRUE(fs::is_empty(dir.path / "closed"));
  EXPECT_EQ(dir.entries(), 2u);
  fs::permissions(dir.path / "closed", fs::perms::owner_all);
}

// A temporary's name carries the target's, cut so that it fits the 255 bytes
// of a name: any name the file system takes can be written.
TEST(CreateTemporary, ANameAtTheLimitIsWrittenAndOnePastItGivesTheReason) {
  Folder dir;
  const fs::path longest = dir.path / std::string(255, 'a');
  ASSERT_TRUE(util::replace_file(longest, "bytes"));
  EXPECT_EQ(read(longest), "bytes");
  const fs::path past = dir.path / std::string(256, 'b');
  const auto done = util::replace_file(past, "bytes");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), past.string() + ": File name too long");
  EXPECT_EQ(dir.entries(), 1u);
}

// The program's own files in a data folder of the test's, and the places a
// user may point a writer at: the same names elsewhere, a link to the data
// folder, "..", links to the live files, unrelated files beside them.
class ChosenTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    data = root.path / "data";
    other = root.path / "other";
    fs::create_directories(data / "sub");
    fs::create_directories(other);
    ::setenv("ZQX_DATA", data.c_str(), 1);
    // The names as the program's start-up gives them, from scratch.
    util::live_files_forget();
    app::live_files_register();
    for (const char* name : {"tracker.db", "tracker.db-wal", "tracker.db-shm"})
      std::ofstream(data / name) << "live";
    std::ofstream(data / "notes.txt") << "mine";
    for (const char* name : {"tracker.db", "settings.json"}) std::ofstream(other / name) << "other";
    fs::create_directory_symlink(data, root.path / "link");
    fs::create_symlink(data / "tracker.db", root.path / "db-link");
    fs::create_hard_link(data / "tracker.db-wal", root.path / "wal-hard");
  }
  size_t data_entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(data), {}));
  }

  Folder root;
  fs::path data;
  fs::path other;
};

TEST_F(ChosenTarget, NeverReplacesALiveFileByAnyPathButAnyOtherFile) {
  const fs::path refused[] = {
      data / "tracker.db",
      data / "tracker.db-wal",
      data / "tracker.db-shm",
      data / "tracker.db-journal",  // not there: SQLite would play it back, or remove it
      data / "settings.json",       // not there yet: it would become the settings
      data / "hourloom.lock",       // a second instance would run on the same data
      data / "hourloom.sock",
      data / "restore.pending",  // not there: it would be taken for a restore cut short
      root.path / "link" / "settings.json",
      root.path / "link" / "tracker.db",
      data / "sub" / ".." / "tracker.db",
      root.path / "db-link",
      root.path / "wal-hard",
  };
  const size_t entries = data_entries();
  for (const fs::path& target : refused) {
    SCOPED_TRACE(target);
    const auto done = util::replace_file(target, "export", {.mode = 0644, .chosen = true});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), util::kLiveFileError);
    EXPECT_FALSE(util::create_chosen_temporary(target));
    EXPECT_EQ(data_entries(), entries);  // nothing new, no temporary left
  }
  for (const char* name : {"tracker.db", "tracker.db-wal", "tracker.db-shm"})
    EXPECT_EQ(read(data / name), "live");
  EXPECT_TRUE(fs::is_symlink(root.path / "db-link"));

  const fs::path written[] = {data / "notes.txt", data / "tracker.db.csv", other / "tracker.db",
                              other / "settings.json", root.path / "link" / "report.pdf"};
  for (const fs::path& target : written) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(util::replace_file(target, "export", {.mode = 0644, .chosen = true}));
    EXPECT_EQ(read(target), "export");
  }
}

// Files the program did not make are read through one opener, which holds
// the file by a path descriptor, compares it with the live files and only
// then opens it: a live file under any name is refused unopened. The form
// that starts at an open folder follows no link at the name.
TEST_F(ChosenTarget, TheChosenReaderRefusesLiveFilesUnopened) {
  fs::create_hard_link(data / "tracker.db", other / "10-00-00-m1.jpg");
  fs::create_symlink(other / "tracker.db", other / "link.jpg");
  const util::UniqueFd folder(::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  const auto read_at = [&](const std::string& name) {
    auto fd = util::open_chosen_for_reading_at(folder.get(), name, other / name);
    if (!fd) return fd.error();
    char bytes[16] = {};
    const ssize_t n = ::read(fd->get(), bytes, sizeof bytes);
    return std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0);
  };
  const auto read_path = [&](const fs::path& path) {
    auto fd = util::open_chosen_for_reading(path);
    return fd ? std::string("opened") : fd.error();
  };
  EXPECT_EQ(read_at("10-00-00-m1.jpg"), util::kLiveFileError);
  EXPECT_EQ(read_at("tracker.db"), "other");
  EXPECT_EQ(read_at("link.jpg"),
            (other / "link.jpg").string() + ": Too many levels of symbolic links");
  EXPECT_EQ(read_at("../data/tracker.db"),
            (other / "../data/tracker.db").string() + ": Invalid argument");
  for (const fs::path& live : {data / "tracker.db", root.path / "db-link", root.path / "wal-hard",
                               other / "10-00-00-m1.jpg"}) {
    EXPECT_EQ(read_path(live), util::kLiveFileError) << live;
  }
  EXPECT_EQ(read_path(other / "link.jpg"), "opened");
}

// A live name that is itself a symbolic link (tracker.db kept on another
// disk, say) stands for the file it leads to, which is what SQLite opens and
// locks: that file, by its own name or another link, is live too.
TEST_F(ChosenTarget, TheFileALiveNamesLinkLeadsToIsLive) {
  const fs::path real = other / "real.db";
  std::ofstream(real) << "database";
  fs::remove(data / "tracker.db");
  fs::create_symlink(real, data / "tracker.db");
  fs::create_hard_link(real, other / "real-hard.db");
  fs::create_symlink(real, root.path / "real-link.db");
  for (const fs::path& target : {real, other / "real-hard.db", root.path / "real-link.db"}) {
    SCOPED_TRACE(target);
    const auto written = util::replace_file(target, "export", {.chosen = true});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), util::kLiveFileError);
    const auto opened = util::open_chosen_for_reading(target);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), util::kLiveFileError);
  }
  EXPECT_EQ(read(real), "database");
}

// Checked again before the rename: a live file that the target became while
// the file was written (a link put in its place) is not replaced either.
TEST_F(ChosenTarget, ATargetThatBecameALiveFileMeanwhileIsRefusedAtTheRename) {
  const fs::path target = root.path / "late.zqbackup";
  auto temp = util::create_chosen_temporary(target);
  ASSERT_TRUE(temp);
  ASSERT_TRUE(util::write_temporary(*temp, "backup"));
  fs::create_symlink(data / "tracker.db", target);
  const auto done = util::commit_temporary(std::move(*temp), target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), util::kLiveFileError);
  EXPECT_EQ(read(data / "tracker.db"), "live");
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(root.path), {})),
            6u);  // no temporary left
}

// A write goes through the folder it opened, to the name it checked: a link
// along the path re-pointed at the data folder at the last moment (between
// the check and the rename), or the target's name made a link to the
// database then, leads nowhere else. The file lands whole where the write
// began, and the database stays as it was.
TEST_F(ChosenTarget, ALinkRepointedDuringTheWriteNeverLeadsOntoALiveFile) {
  const fs::path link = root.path / "moving";
  fs::create_directory_symlink(other, link);
  const auto repoint_folder = [&] {
    fs::create_directory_symlink(data, root.path / "moving.next");
    fs::rename(root.path / "moving.next", link);  // atomic: the link always names one of them
  };
  const auto link_target = [&] { fs::create_symlink(data / "tracker.db", other / "export.csv"); };
  struct Case {
    const char* moment;
    fs::path target;
    std::function<void()> repoint;
    fs::path lands;
  } cases[] = {
      {"the folder's link", link / "tracker.db", repoint_folder, other / "tracker.db"},
      {"the target's name", other / "export.csv", link_target, other / "export.csv"},
  };
  struct stat before {};
  ASSERT_EQ(::stat((data / "tracker.db").c_str(), &before), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    int ran = 0;
    // After the last check against the live files, just before the rename.
    util::sys::fail_reset();
    util::sys::before_nth(util::sys::Call::renameat, 1, [&] {
      ++ran;
      c.repoint();
    });
    const auto written =
        util::replace_file(c.target, "export", {.sync_dir = false, .chosen = true});
    util::sys::fail_reset();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(ran, 1);
    struct stat after {};
    ASSERT_EQ(::stat((data / "tracker.db").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read(data / "tracker.db"), "live");
    EXPECT_FALSE(fs::is_symlink(c.lands));
    EXPECT_EQ(read(c.lands), "export");
  }
}

// A write cut short (a SIGKILL) leaves its temporary; the next write to that
// folder removes it, whatever its target, but never a temporary that a
// running writer holds, nor a file that merely looks like one.
TEST(Temporaries, LeftoversOfAWriteCutShortGoWithTheNextWriteThere) {
  Folder dir;
  const fs::path target = dir.path / "C.zqbackup";
  std::vector<fs::path> left;
  for (const fs::path& cut :
       {target, target, dir.path / "D.zqbackup", dir.path / "Report 2024-03-01.pdf"}) {
    auto temp = util::create_temporary(cut);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(util::write_temporary(*temp, "part"));
    left.push_back(temp->keep());  // closed without a commit: its writer is gone
  }
  auto running = util::create_temporary(dir.path / "E.csv");
  ASSERT_TRUE(running);
  ASSERT_TRUE(util::write_temporary(*running, "still being written"));
  const std::vector<std::string> alike = {".C.zqbackup.hourloom-0123456789abcdef.tmp.keep",
                                          ".C.zqbackup.hourloom-0123456789ABCDEF.tmp",
                                          ".C.zqbackup.hourloom-0123456789abcde.tmp",
                                          "C.zqbackup.hourloom-0123456789abcdef.tmp",
                                          ".C.zqbackup.hourloom-0123456789abcdef0.tmp",
                                          ".C.zqbackup.hourloom-0123456789abcdef-copy.tmp",
                                          ".hourloom-0123456789abcdef.tmp",
                                          ".C.zqbackup.1Nbgc0"};
  for (const auto& name : alike) std::ofstream(dir.path / name) << "user's";
  for (const auto& path : left) ASSERT_TRUE(fs::exists(path));

  ASSERT_TRUE(util::replace_file(target, "whole", {.chosen = true}));
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& name : alike) EXPECT_EQ(read(dir.path / name), "user's") << name;
  EXPECT_EQ(read(target), "whole");
  // The running writer finishes as if nothing happened.
  ASSERT_TRUE(util::commit_temporary(std::move(*running), dir.path / "E.csv"));
  EXPECT_EQ(read(dir.path / "E.csv"), "still being written");
  EXPECT_EQ(dir.entries(), alike.size() + 2);
}

// In the data folder the program stages files of its own (a restore's
// settings): a write there removes only its own target's leftovers.
TEST_F(ChosenTarget, InTheDataFolderOnlyTheTargetsOwnLeftoversGo) {
  std::vector<fs::path> left;
  for (const fs::path& cut : {data / "notes.txt", data / "settings.json"}) {
    auto temp = util::create_temporary(cut);
    ASSERT_TRUE(temp);
    left.push_back(temp->keep());
  }
  ASSERT_TRUE(util::replace_file(data / "notes.txt", "export", {.chosen = true}));
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(left[1]));
}

// A temporary owns its file: dropped before its commit it goes, kept it stays;
// a caller reads it back through the same locked descriptor.
TEST(Temporaries, ADroppedTemporaryGoesAndAKeptOneStays) {
  Folder dir;
  const fs::path target = dir.path / "out.bin";
  {
    auto temp = util::create_temporary(target);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(util::write_temporary(*temp, "bytes"));
    char back[5] = {};
    ASSERT_EQ(::pread(temp->fd.get(), back, sizeof back, 0), 5);
    EXPECT_EQ(std::string(back, 5), "bytes");
    util::Temporary moved = std::move(*temp);
    auto other = util::create_temporary(target);
    ASSERT_TRUE(other);
    moved = std::move(*other);  // the first goes when replaced
    EXPECT_EQ(dir.entries(), 1u);
  }
  EXPECT_EQ(dir.entries(), 0u);
  auto kept = util::create_temporary(target);
  ASSERT_TRUE(kept);
  const fs::path path = kept->keep();
  kept = util::create_temporary(target);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(dir.entries(), 2u);
}

}  // namespace
