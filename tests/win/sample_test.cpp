#include "win/sample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/temp_dir.h"
#include "win/sites.h"

namespace {

TEST(Sites, BrowserTitlesAndSites) {
  struct Case {
    const char* name;
    const char* exe;
    std::string text;
    const char* title;
    const char* site;
  };
  const Case cases[] = {
      {"known site before the pattern", "chrome.exe", "Inbox (3) - me@example.org - Gmail - Google Chrome",
       "Inbox (3) - me@example.org - Gmail", "mail.google.com"},
      {"edge with a zero-width space", "msedge.exe", "example.com - Microsoft\u200B Edge", "example.com",
       "example.com"},
      {"edge without it", "msedge.exe", "news.example.org - Microsoft Edge", "news.example.org", "news.example.org"},
      {"firefox, path and work profile", "firefox.exe",
       "www.Example.COM/docs/page - Work \u2014 Mozilla Firefox", "www.Example.COM/docs/page", "example.com"},
      {"firefox hyphen suffix", "firefox.exe", "https://www.rust-lang.org/learn - Mozilla Firefox",
       "https://www.rust-lang.org/learn", "rust-lang.org"},
      {"personal then work profile", "brave.exe", "a.io - Work - Personal - Brave", "a.io", "a.io"},
      {"the last occurrence of the suffix cuts", "opera.exe", "x - Opera - y - Opera", "x - Opera - y", ""},
      {"port rejected", "vivaldi.exe", "localhost:8080 - Vivaldi", "localhost:8080", ""},
      {"single label rejected", "arc.exe", "intranet/home - Arc", "intranet/home", ""},
      {"digits in the last label rejected", "chrome.exe", "10.0.0.1 - Google Chrome", "10.0.0.1", ""},
      {"no suffix keeps the whole text", "chrome.exe", "Untitled", "Untitled", ""},
      {"empty title", "chrome.exe", "", "", ""},
      {"x.com title", "chrome.exe", "Home / X - Google Chrome", "Home / X", "twitter.com"},
      {"chromium under its own name", "chrome.exe", "docs.rs - Chromium", "docs.rs", "docs.rs"},
      {"first word after leading space", "chrome.exe", "\u3000 github.io page - Google Chrome", "\u3000 github.io page",
       "github.io"},
      {"non-ascii host rejected", "chrome.exe", "b\u00fccher.de - Google Chrome", "b\u00fccher.de", ""},
  };
  for (const auto& c : cases) {
    auto page = win::browser_page(c.exe, c.text);
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->title, c.title) << c.name;
    EXPECT_EQ(page->site, c.site) << c.name;
  }
  EXPECT_FALSE(win::browser_page("notepad.exe", "github.com - Google Chrome"));
}

TEST(Sites, HostPatternByHand) {
  const std::pair<const char*, bool> cases[] = {
      {"example.com", true}, {"a.b.co", true},    {"x-y.io", true},      {"1.2.ab", true}, {"example.c", false},
      {".com", false},       {"a..com", false},   {"example.c0m", false}, {"com", false},   {"a_b.com", false},
      {"", false},           {"example.com.", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(win::host_like(text), ok) << text;
  // A hostile title: a pattern engine that recurses per character could run
  // out of stack here; the hand matcher walks it once.
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "a.";
  EXPECT_FALSE(win::host_like(hostile));
  EXPECT_TRUE(win::host_like(hostile + "ab"));
}

TEST(Names, FallbackAndSpecialNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"notepad.exe", "Notepad"}, {".exe", ".exe"},       {"a.exe.exe", "A"},
      {"firefox", "Firefox"},     {"\u00dfx.exe", "SSx"}, {"\u00e9diteur.exe", "\u00c9diteur"},
  };
  for (const auto& [exe, name] : cases) EXPECT_EQ(win::name_from_exe(exe), name) << exe;
}

TEST(Names, TitleCutToTheWindowTextBuffer) {
  EXPECT_EQ(win::title_cut(std::string(600, 'a')), std::string(511, 'a'));
  // 510 units, then a pair that does not fit whole: its first half shows as U+FFFD.
  EXPECT_EQ(win::title_cut(std::string(510, 'a') + "\U0001F600b"), std::string(510, 'a') + "\uFFFD");
  EXPECT_EQ(win::title_cut(std::string(509, 'a') + "\U0001F600b"), std::string(509, 'a') + "\U0001F600");
  EXPECT_EQ(win::title_cut("bad \xff byte"), "bad \uFFFD byte");
}

class Sample : public ::testing::Test {
 protected:
  Sample() {
    std::lock_guard lock(win::APP_NAMES.mutex);
    win::APP_NAMES.names.clear();
  }
  testing_support::FreshStore store;
};

TEST_F(Sample, DisplayNamesFromTheDescriptionCachedPerPath) {
  struct Case {
    const char* name;
    std::string path;
    std::string image;
    std::optional<std::string> description;
    const char* app;
  };
  const Case cases[] = {
      {"description trimmed", "/opt/code/code", "code.exe", "  Visual Studio Code \n", "Visual Studio Code"},
      {"no description", "/usr/bin/notepad.exe", "notepad.exe", std::nullopt, "Notepad"},
      {"blank description", "/usr/bin/gedit", "gedit", "   ", "Gedit"},
      {"explorer always", "/w/explorer.exe", "explorer.exe", "Windows Explorer", "File Explorer"},
      {"app frame host", "/w/ApplicationFrameHost.exe", "ApplicationFrameHost.exe", std::nullopt, "Windows App"},
  };
  for (const auto& c : cases) {
    store.system().set_description(c.path, c.description);
    store.system().set_foreground(platform::WindowSample{"t", c.path, c.image, ""});
    auto s = win::foreground_sample();
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->app, c.app) << c.name;
  }
  EXPECT_EQ(win::foreground_sample()->exe, "applicationframehost.exe");
  const int calls = store.system().description_calls();
  store.system().set_description("/opt/code/code", "Renamed");
  store.system().set_foreground(platform::WindowSample{"t", "/opt/code/code", "code.exe", ""});
  EXPECT_EQ(win::foreground_sample()->app, "Visual Studio Code");  // kept for the life of the process
  EXPECT_EQ(store.system().description_calls(), calls);
}

// The stored exe is the name the rules and the browser table know (chromium is
// chrome.exe); the executable the user has is what was seen under it last,
// else what this machine has under it, else the exe itself.
TEST_F(Sample, ExeFileIsTheExecutableSeenOrInstalledUnderTheExe) {
  auto& sys = store.system();
  EXPECT_EQ(win::exe_file("chrome.exe"), "chrome.exe") << "nothing seen, nothing installed";
  sys.set_image_file("chrome.exe", "Chromium-Browser");
  EXPECT_EQ(win::exe_file("chrome.exe"), "chromium-browser") << "installed";

  sys.set_foreground(platform::WindowSample{"docs.rs - Chromium", "/usr/lib/chromium/chromium", "chrome.exe", ""});
  auto s = win::foreground_sample();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->exe, "chrome.exe");
  EXPECT_EQ(s->site, "docs.rs") << "found by the browser table as before";
  EXPECT_EQ(win::exe_file("chrome.exe"), "chromium") << "seen beats installed";
  sys.set_foreground(platform::WindowSample{"a - Google Chrome", "/opt/google/chrome/chrome", "chrome.exe", ""});
  ASSERT_TRUE(win::foreground_sample());
  EXPECT_EQ(win::exe_file("chrome.exe"), "chrome") << "the one seen last";

  // An executable under its own name (case aside) leaves nothing to remember.
  sys.set_foreground(platform::WindowSample{"t", "/usr/bin/XTerm", "xterm", ""});
  EXPECT_EQ(win::foreground_sample()->exe, "xterm");
  EXPECT_EQ(win::exe_file("xterm"), "xterm");
  std::lock_guard lock(win::IMAGE_FILES.mutex);
  EXPECT_EQ(win::IMAGE_FILES.files, (std::map<std::string, std::string>{{"chrome.exe", "chrome"}}));
}

// The tracker thread fills both caches while command threads read them (the
// apps command asks exe_file, every sample asks for a cached name). Run under
// ThreadSanitizer, which reports a map touched without its lock; each reader
// takes one lock only, so that no other lock orders its reads after the writes.
TEST_F(Sample, CachesAreSharedSafelyBetweenTheTrackerAndCommandThreads) {
  auto& sys = store.system();
  sys.set_description("/opt/seen/seen", "Seen");
  sys.set_foreground(platform::WindowSample{"t", "/opt/seen/seen", "seen.exe", ""});
  ASSERT_TRUE(win::foreground_sample());
  sys.set_foreground(platform::WindowSample{"t", "/usr/lib/chromium/chromium", "chrome.exe", ""});
  ASSERT_TRUE(win::foreground_sample());

  std::atomic<bool> done{false};
  // Reads until the tracker is done, and at least once.
  const auto reader = [&](const std::function<bool()>& read_ok) {
    return std::thread([&, read_ok] {
      int bad = 0;
      int reads = 0;
      while (!done.load(std::memory_order_acquire) || reads == 0) {
        bad += read_ok() ? 0 : 1;
        ++reads;
      }
      EXPECT_EQ(bad, 0);
    });
  };
  std::thread files = reader([] {
    const std::string file = win::exe_file("chrome.exe");
    return file == "chrome" || file == "chromium";
  });
  std::thread names =
      reader([] { return win::app_display_name("/opt/seen/seen", "seen.exe", "") == "Seen"; });
  // A new image path each time (a new name cached), and the executable seen
  // under chrome.exe changing back and forth.
  for (int i = 0; i < 2000; ++i) {
    const std::string file = i % 2 == 0 ? "chrome" : "chromium";
    sys.set_foreground(
        platform::WindowSample{"t", "/opt/b" + std::to_string(i) + "/" + file, "chrome.exe", ""});
    if (!win::foreground_sample()) {
      ADD_FAILURE() << "no sample at " << i;
      break;
    }
  }
  done.store(true, std::memory_order_release);
  files.join();
  names.join();
  EXPECT_EQ(win::exe_file("chrome.exe"), "chromium");
  std::lock_guard lock(win::APP_NAMES.mutex);
  EXPECT_EQ(win::APP_NAMES.names.size(), 2002u);
}

TEST_F(Sample, NoWindowOrNoImageGivesNoSample) {
  EXPECT_FALSE(win::foreground_sample());
  store.system().set_foreground(platform::WindowSample{"t", "", "", ""});
  EXPECT_FALSE(win::foreground_sample());
  store.system().set_foreground(platform::WindowSample{"t", "/usr/bin/", "", ""});
  EXPECT_FALSE(win::foreground_sample());
  store.system().set_foreground(platform::WindowSample{"Notes", "/usr/bin/NOTEPAD.EXE", "", ""});
  auto s = win::foreground_sample();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (win::ForegroundSample{"notepad.exe", "Notepad", "Notes", ""}));
}

}  // namespace
