// The recording fake shell, the responder, the embedded assets and the Linux
// desktop services that do not need a desktop.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/assets.h"
#include "platform/fake/fake_shell.h"
#include "platform/linux/desktop.h"
#include "platform/responder.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// Collects whatever a Responder delivers: make wires resolve to append to values and reject to
// append to errors. The lambdas capture this, so an Answers must outlive every responder it makes.
struct Answers {
  std::vector<json> values;
  std::vector<std::string> errors;
  platform::Responder make() {
    return platform::Responder([this](const json& v) { values.push_back(v); },
                               [this](const std::string& e) { errors.push_back(e); });
  }
};

// A responder answers at most once. The first resolve wins, and the later resolve and reject are
// ignored. One destroyed without answering rejects itself with kUnanswered.
TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  Answers a;
  {
    auto r = a.make();
    r.resolve(1);
    r.resolve(2);
    r.reject("late");
  }
  EXPECT_EQ(a.values, std::vector<json>{1});
  EXPECT_TRUE(a.errors.empty());

  Answers b;
  { auto r = b.make(); }
  EXPECT_EQ(b.errors, std::vector<std::string>{platform::kUnanswered});

  // Moving hands the one answer over; the moved-from responder says nothing.
  Answers c;
  {
    auto r = c.make();
    // The move carries the pending answer into moved. When r is destroyed it adds no kUnanswered,
    // so errors holds only "no".
    platform::Responder moved = std::move(r);
    moved.reject("no");
  }
  EXPECT_EQ(c.errors, std::vector<std::string>{"no"});
}

// A fresh FakeShell already has a hidden "main" window. Hiding an unknown window does nothing,
// while showing one creates it visible.
TEST(FakeShell, WindowsShortcutsDialogsAndExit) {
  platform::fake::FakeShell shell;
  EXPECT_TRUE(shell.window_exists("main"));
  EXPECT_FALSE(shell.window_visible("main"));
  EXPECT_FALSE(shell.window_exists("mini"));
  shell.window_hide("mini");  // a window that does not exist: nothing
  EXPECT_FALSE(shell.window_exists("mini"));
  shell.window_show("mini");
  EXPECT_TRUE(shell.window_visible("mini"));

  EXPECT_FALSE(shell.popup_exists());
  // The popup takes two calls to appear: the first creates it hidden, and the second shows the
  // existing one.
  shell.show_popup();  // creates it hidden
  EXPECT_TRUE(shell.popup_exists());
  EXPECT_FALSE(shell.window_visible("popup"));
  shell.show_popup();  // exists: shows it
  EXPECT_TRUE(shell.window_visible("popup"));

  int presses = 0;
  // The handler gets the pressed flag: a press adds 1 and a release adds 100. So one press plus
  // one release gives 101. Duplicate detection ignores case. A chord with nothing after its last
  // "+", or with only modifiers, is refused.
  EXPECT_TRUE(shell.shortcut_register("Ctrl+Alt+S", [&](bool pressed) { presses += pressed ? 1 : 100; }));
  EXPECT_FALSE(shell.shortcut_register("ctrl+alt+s", [](bool) {}));  // already held
  EXPECT_FALSE(shell.shortcut_register("Ctrl+", [](bool) {}));
  EXPECT_FALSE(shell.shortcut_register("Ctrl+Alt", [](bool) {}));
  EXPECT_TRUE(shell.press_shortcut("Ctrl+Alt+S"));
  EXPECT_TRUE(shell.press_shortcut("Ctrl+Alt+S", false));
  EXPECT_EQ(presses, 101);
  shell.shortcuts_unregister_all();
  // With every shortcut unregistered, press_shortcut finds no handler and reports false.
  EXPECT_FALSE(shell.press_shortcut("Ctrl+Alt+S"));

  // Dialog answers are queued ahead of time, and each dialog consumes one. Once the queue is
  // empty, the next dialog returns nullopt, as if it were dismissed.
  shell.queue_dialog_answer(std::filesystem::path("/tmp/a.docx"));
  EXPECT_EQ(shell.save_dialog("Save", "a.docx", {"Word", "docx"}, "/tmp"), std::filesystem::path("/tmp/a.docx"));
  EXPECT_EQ(shell.open_dialog("Open", {"Backup", "zqbackup"}, "/tmp"), std::nullopt);  // empty queue: dismissed

  // exit only records the code and the call, so the test process keeps running.
  shell.exit(0);
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_EQ(shell.calls("exit").size(), 1u);
}

// The asset table must mirror HL_UI_DIR. Each regular file whose name does not start with "." must
// appear under the key "/"+name, holding exactly the file's bytes. Both lists are sorted first, so
// the order from asset_paths does not matter.
TEST(Assets, TableHoldsEveryUiFileDecompressed) {
  std::vector<std::string> expected;
  std::error_code ec;
  // With the error_code overload, a missing folder gives an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(HL_UI_DIR, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name[0] != '.') expected.push_back("/" + name);
  }
  std::sort(expected.begin(), expected.end());
  auto paths = platform::asset_paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, expected);
  for (const auto& key : expected) {
    std::ifstream in(std::string(HL_UI_DIR) + key, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto asset = platform::asset_get(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, bytes) << key;
  }
  EXPECT_FALSE(platform::asset_get("/nothing.html"));
  EXPECT_FALSE(platform::asset_get("index.html"));  // keys start with "/"
}

// The program path is wrapped in quotes. Inside them, a quote, "$", "`" or backslash gets a
// preceding backslash, and that backslash is itself doubled. For example, /o/a"b is written as
// "/o/a\\"b". A "%" is doubled to "%%".
TEST(Desktop, AutostartEntryQuotesAndEscapesTheProgramPath) {
  struct Case {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/hourloom", "Exec=\"/usr/bin/hourloom\" --autostart\n"},
      {"/opt/my apps/hourloom", "Exec=\"/opt/my apps/hourloom\" --autostart\n"},
      {"/o/a\"b$c`d", "Exec=\"/o/a\\\\\"b\\\\$c\\\\`d\" --autostart\n"},
      {"/o/back\\slash", "Exec=\"/o/back\\\\\\\\slash\" --autostart\n"},
      {"/o/100%", "Exec=\"/o/100%%\" --autostart\n"},
  };
  for (const auto& c : cases) {
    const std::string entry = platform::linux_os::autostart_entry(c.program);
    EXPECT_NE(entry.find(c.exec), std::string::npos) << c.program << "\n" << entry;
    // rfind with start position 0 is a prefix test: the entry must begin with the [Desktop Entry]
    // header.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  }
}

// XDG_CONFIG_HOME pointed somewhere for one test, and put back after it.
class ConfigHome {
 public:
  // The old value, if there was one, is saved before it is overwritten. The destructor restores
  // it, or unsets the variable when there was none. Copying is deleted so that only one object
  // restores the variable.
  explicit ConfigHome(const std::filesystem::path& path) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~ConfigHome() {
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

 private:
  // nullopt means the variable was unset before the test.
  std::optional<std::string> saved_;
};

TEST(Desktop, AutostartFileIsWrittenAndRemoved) {
  testing_support::TempDir home;
  ConfigHome config(home.path() / "cfg");
  // The entry's location follows XDG_CONFIG_HOME: it is a .desktop file inside <config>/autostart.
  const auto file = platform::linux_os::autostart_file();
  EXPECT_EQ(file, home.path() / "cfg" / "autostart" / "Hourloom.desktop");
  ASSERT_TRUE(platform::linux_os::autostart_write(true, "/usr/bin/hourloom").ok());
  EXPECT_EQ(testing_support::read_text(file), platform::linux_os::autostart_entry("/usr/bin/hourloom"));
  ASSERT_TRUE(platform::linux_os::autostart_write(false, "/usr/bin/hourloom").ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Turning autostart off when no entry exists still reports success.
  EXPECT_TRUE(platform::linux_os::autostart_write(false, "/usr/bin/hourloom").ok())
      << "no entry to remove is no failure";
}

// What stands in the way is the answer, named, and the entry stays as it was.
// Both fail even as root.
TEST(Desktop, AutostartEntryThatCannotBeWrittenOrRemovedIsAnswered) {
  namespace fs = std::filesystem;
  testing_support::TempDir home;
  ConfigHome config(home.path() / "cfg");
  const fs::path folder = home.path() / "cfg" / "autostart";
  const fs::path file = platform::linux_os::autostart_file();

  // A file where the autostart folder should be.
  fs::create_directories(folder.parent_path());
  // A plain file sits where the autostart folder belongs, so creating the folder fails. The error
  // names the folder, and the file's contents stay as they were.
  testing_support::write_text(folder, "not a folder");
  const auto written = platform::linux_os::autostart_write(true, "/usr/bin/hourloom");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find(folder.string()), std::string::npos) << written.error();
  EXPECT_EQ(testing_support::read_text(folder), "not a folder");

  // A folder with something in it where the entry should be.
  fs::remove(folder);
  // A non-empty directory sits at the entry's path. Removing it fails, the error names that path,
  // and the inner folder survives.
  fs::create_directories(file / "kept");
  const auto removed = platform::linux_os::autostart_write(false, "/usr/bin/hourloom");
  ASSERT_FALSE(removed.ok());
  EXPECT_NE(removed.error().find(file.string()), std::string::npos) << removed.error();
  EXPECT_TRUE(fs::is_directory(file / "kept"));
}

// A user who may not write in the autostart folder can neither add the entry
// nor remove it, and hears the system's reason for each.
TEST(Desktop, AutostartFolderTheUserMayNotWriteIsAnswered) {
  namespace fs = std::filesystem;
  testing_support::TempDir home;
  // The child reaches the folder by a relative path only: $HOME is its working folder.
  const fs::path folder = home.path() / ".config" / "autostart";
  fs::create_directories(folder);
  testing_support::write_text(folder / "Hourloom.desktop", "the old entry");
  // Read and execute without write lets the child list the folder but not create or delete the
  // entry in it.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // The lambda runs in a child process under the temporary home. Its returned text comes back as
  // an optional, which the assert below requires to be present.
  const auto answers = testing_support::in_child_as_user(home.path(), [] {
    unsetenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset and HOME set to ".", the config path becomes the relative
    // "./.config/autostart". The expected messages quote that relative path.
    setenv("HOME", ".", 1);
    const auto on = platform::linux_os::autostart_write(true, "/usr/bin/hourloom");
    const auto off = platform::linux_os::autostart_write(false, "/usr/bin/hourloom");
    return (on.ok() ? std::string("on: ok") : "on: " + on.error()) + "\n" +
           (off.ok() ? std::string("off: ok") : "off: " + off.error());
  });
  // Write access is restored before any ASSERT can return early, so the temporary folder can still
  // be deleted.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(answers);
  // The failed write names the folder. The failed removal names the entry and carries the system's
  // "Permission denied" text.
  EXPECT_NE(answers->find("on: ./.config/autostart"), std::string::npos) << *answers;
  EXPECT_NE(answers->find("off: ./.config/autostart/Hourloom.desktop: Permission denied"), std::string::npos)
      << *answers;
  EXPECT_EQ(testing_support::read_text(folder / "Hourloom.desktop"), "the old entry");
}

TEST(Desktop, FileUriEncodesEverythingButPlainBytes) {
  // A space becomes %20, a comma %2C and a percent sign %25, while letters, dots and slashes are
  // kept.
  EXPECT_EQ(platform::linux_os::file_uri("/home/a b/x,y%.txt"), "file:///home/a%20b/x%2Cy%25.txt");
}

}  // namespace
