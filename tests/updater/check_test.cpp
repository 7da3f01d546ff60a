// The update check against a local HTTPS server with a certificate authority
// made for the test: what a good, a forged or a broken update ends in, which
// "update" events it sends, what reaches the disk, and what runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "platform/program.h"
#include "support/fail_points.h"
#include "support/file_size_limit.h"
#include "tracker/state.h"
#include "update_server.h"
#include "updater/updater.h"
#include "updater/verify.h"

namespace update_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::must;
using testing_support::read_text;

// The agent the program names itself with, its version from the build.
const std::string kAgent = "Hourloom/" HL_TEST_VERSION " (Linux)";

class Check : public app_test::AppTest {
 protected:
  Check() {
    (void)pki();
    const char* tmp = std::getenv("TMPDIR");
    old_tmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp_.path() / "cache").c_str(), 1);
    unsetenv("ZQX_AUTOUPDATE");
    updater::pending_clear();
    updater::download_limit_set(size_t{512} << 20);
    updater::timing_set({});
    updater::before_start_set(nullptr);
    marker_ = tmp_.path() / "marker";
    installer_ = marker_installer(marker_);
    server_.put("setup.run", installer_);
  }
  ~Check() override {
    if (old_tmp_) setenv("TMPDIR", old_tmp_->c_str(), 1);
    else unsetenv("TMPDIR");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("ZQX_UPDATE_URL");
    unsetenv("ZQX_AUTOUPDATE");
    updater::pending_clear();
    updater::download_limit_set(size_t{512} << 20);
    updater::timing_set({});
    updater::before_start_set(nullptr);
  }

  void publish(const json& manifest) {
    server_.put("latest.json", manifest.dump());
    publish_raw();
  }
  void publish_raw() { setenv("ZQX_UPDATE_URL", server_.url("/latest.json").c_str(), 1); }
  std::string check() { return updater::update_check(client_); }
  // A manifest signed over the digest of bytes that need not be in memory here.
  json signed_manifest(const std::string& version, const std::string& url, const std::string& digest) {
    return {{"version", version}, {"url", url}, {"sha256", digest}, {"sig", sign(manifest_message(version, digest))}};
  }
  std::vector<std::string> update_states() {
    std::vector<std::string> states;
    for (const auto& e : zq_events()) {
      if (e["type"] == "update") states.push_back(e["state"]);
    }
    return states;
  }
  fs::path installed(const std::string& version) {
    return fs::path(*updater::installer_dir()) / ("Hourloom-setup-" + version + ".exe");
  }
  std::vector<std::string> installer_files() {
    std::vector<std::string> names;
    const auto dir = updater::installer_dir();
    if (!dir) return names;
    for (const auto& e : fs::directory_iterator(*dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The installer runs on its own; wait for what it writes.
  std::string wait_marker() { return wait_for(marker_); }
  static std::string wait_for(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 100 && read_text(file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(file);
  }

  testing_support::TempDir tmp_;
  std::optional<std::string> old_tmp_;
  Server server_;
  fs::path marker_;
  std::string installer_;
  updater::Client client_{kAgent, pki().ca.string()};
};

TEST_F(Check, SuccessKeepsTheVerifiedInstallerAndInstallRunsItWithS) {
  json m = manifest("1.2.0", server_.url("/setup.run"), installer_);
  std::string upper = m["sha256"];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m["sha256"] = upper;  // signed over the lower-case form, accepted in upper case
  publish(m);

  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(zq_events(), (std::vector<json>{
                             {{"type", "update"}, {"state", "downloading"}, {"version", "1.2.0"}, {"pct", 0}},
                             {{"type", "update"}, {"state", "ready"}, {"version", "1.2.0"}, {"notes", "Faster reports."}},
                         }));
  EXPECT_EQ(updater::update_ready(), "1.2.0");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "/latest.json?t=1700000000\t" + kAgent);
  EXPECT_EQ(requests[1], "/setup.run\t" + kAgent);

  EXPECT_EQ(installer_files(), std::vector<std::string>{"Hourloom-setup-1.2.0.exe"});
  EXPECT_EQ(read_text(installed("1.2.0")), installer_);
  // In the user's cache folder: the temporary folder is often mounted without the right to run programs.
  EXPECT_EQ(installed("1.2.0"), tmp_.path() / "cache" / "Hourloom" / "updates" / "Hourloom-setup-1.2.0.exe");
  struct stat st {};
  ASSERT_EQ(stat(installed("1.2.0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(updater::installer_dir()->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Once pending, a check asks nothing, even when an even newer version is out.
  publish(manifest("1.3.0", server_.url("/setup.run"), installer_));
  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(updater::update_ready(), "1.2.0");

  ASSERT_TRUE(updater::update_install().ok());
  EXPECT_EQ(wait_marker(), "/S\n");
}

// The program quits once an installer has started: a second install (a
// second click, the automatic install beside a page's) starts none.
TEST_F(Check, ASecondInstallStartsNoSecondInstaller) {
  const fs::path runs = tmp_.path() / "runs";
  const std::string counting = "#!/bin/sh\necho ran >> '" + runs.string() + "'\n";
  server_.put("counting.run", counting);
  publish(manifest("1.2.0", server_.url("/counting.run"), counting));
  ASSERT_EQ(check(), "ready");
  // Counted at the last step before a start, so that a second start shows
  // at once rather than whenever the machine gets round to running it.
  int starts = 0;
  updater::before_start_set([&] { ++starts; });
  ASSERT_TRUE(updater::update_install().ok());
  EXPECT_EQ(wait_for(runs), "ran\n");
  EXPECT_TRUE(updater::update_install().ok()) << "started already";
  EXPECT_EQ(starts, 1);
}

TEST_F(Check, ForgedBrokenOrOldManifestsEndWithoutAnInstaller) {
  const std::string good_url = server_.url("/setup.run");
  const std::string digest = sha256_hex(installer_);
  auto signed_as = [&](const std::string& version, const std::string& url, const std::string& sha) {
    return json{{"version", version}, {"url", url}, {"sha256", sha}, {"sig", sign(manifest_message(version, sha))}};
  };
  using Events = std::vector<std::string>;
  struct Case {
    const char* why;
    std::function<void()> serve;
    const char* result;
    Events events;
  } cases[] = {
      {"not newer", [&] { publish(manifest(HL_TEST_VERSION, good_url, installer_)); }, "latest", {}},
      {"v1.0 is 1.0", [&] { publish(manifest("v1.0", good_url, installer_)); }, "latest", {}},
      {"V2.0.0 reads as 0.0.0", [&] { publish(manifest("V2.0.0", good_url, installer_)); }, "latest", {}},
      {"a pre-release of this version", [&] { publish(manifest(HL_TEST_VERSION "-beta", good_url, installer_)); }, "latest", {}},
      {"a version that is a number", [&] { publish(json{{"version", 2}, {"url", good_url}}); }, "latest", {}},
      {"JSON but no object", [&] { server_.put("latest.json", "[\"2.0.0\"]"); publish_raw(); }, "latest", {}},
      {"not JSON", [&] { server_.put("latest.json", "<html>"); publish_raw(); }, "error", {}},
      {"a manifest one byte over 1 MiB",
       [&] {
         json m = manifest("1.2.0", good_url, installer_);
         m["notes"] = "";
         m["notes"] = std::string((1 << 20) + 1 - m.dump().size(), 'n');
         publish(m);
       },
       "error", {}},
      {"a missing manifest (404 page)", [&] { setenv("ZQX_UPDATE_URL", server_.url("/none.json").c_str(), 1); },
       "error", {}},
      {"nothing listening", [&] { setenv("ZQX_UPDATE_URL", "https://127.0.0.1:1/latest.json", 1); }, "error", {}},
      {"signed by another key",
       [&] {
         json m = manifest("1.2.0", good_url, installer_);
         m["sig"] = "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==";
         publish(m);
       },
       "error", {}},
      {"a version beyond the signed one",
       [&] {
         json m = manifest("1.2.0", good_url, installer_);
         m["version"] = "1.3.0";
         publish(m);
       },
       "error", {}},
      {"a signature of 63 bytes",
       [&] {
         json m = manifest("1.2.0", good_url, installer_);
         m["sig"] = m["sig"].get<std::string>().substr(0, 84);
         publish(m);
       },
       "error", {}},
      {"a signature in bad Base64",
       [&] {
         json m = manifest("1.2.0", good_url, installer_);
         m["sig"] = m["sig"].get<std::string>().replace(10, 1, "!");
         publish(m);
       },
       "error", {}},
      {"an http url", [&] { publish(manifest("1.2.0", server_.url("/setup.run").replace(0, 5, "http"), installer_)); },
       "error", {}},
      {"HTTPS in capitals", [&] { publish(manifest("1.2.0", "HTTPS" + good_url.substr(5), installer_)); }, "error", {}},
      {"an empty url", [&] { publish(manifest("1.2.0", "", installer_)); }, "error", {}},
      {"a relative url", [&] { publish(manifest("1.2.0", "/setup.run", installer_)); }, "error", {}},
      {"a digest of other bytes", [&] { publish(manifest("1.2.0", good_url, installer_ + " ")); }, "error",
       {"downloading", "error"}},
      {"a digest of 63 digits", [&] { publish(signed_as("1.2.0", good_url, digest.substr(0, 63))); }, "error",
       {"downloading", "error"}},
      {"a 404 installer", [&] { publish(manifest("1.2.0", server_.url("/gone.run"), installer_)); }, "error",
       {"downloading"}},
      {"a redirect to http",
       [&] {
         const std::string to = server_.url("/setup.run").replace(0, 5, "http");
         publish(manifest("1.2.0", server_.url("/redirect?to=" + to), installer_));
       },
       "error", {"downloading"}},
      {"an installer over the limit",
       [&] {
         updater::download_limit_set(100000);
         server_.put("big.run", std::string(150000, 'x'));
         publish(manifest("1.2.0", server_.url("/big.run"), std::string(150000, 'x')));
       },
       "error", {"downloading"}},
      {"an installer over the limit, its length not announced",
       [&] {
         updater::download_limit_set(100000);
         publish(manifest("1.2.0", server_.url("/stream/150000"), std::string(150000, 'x')));
       },
       "error", {"downloading"}},
  };
  for (const auto& c : cases) {
    shell_.clear();
    updater::download_limit_set(size_t{512} << 20);
    c.serve();
    EXPECT_EQ(check(), c.result) << c.why;
    EXPECT_EQ(update_states(), c.events) << c.why;
    EXPECT_EQ(updater::update_ready(), std::nullopt) << c.why;
    EXPECT_EQ(installer_files(), std::vector<std::string>{}) << c.why;
  }
  EXPECT_EQ(updater::update_install().error(), "No update is ready.");
  EXPECT_FALSE(fs::exists(marker_)) << "nothing ran";
}

TEST_F(Check, ServersTheSystemDoesNotTrustAreNotAsked) {
  publish(manifest("1.2.0", server_.url("/setup.run"), installer_));
  updater::Client untrusted{kAgent, pki().other_ca.string()};
  EXPECT_EQ(updater::update_check(untrusted), "error");
  // The certificate names 127.0.0.1, not localhost.
  setenv("ZQX_UPDATE_URL", ("https://localhost:" + std::to_string(server_.port()) + "/latest.json").c_str(), 1);
  EXPECT_EQ(check(), "error");
  EXPECT_EQ(update_states(), std::vector<std::string>{});
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Check, ManifestAddressKeepsItsQueryAndMayBePlainHttp) {
  Server plain(true);
  plain.put("latest.json", manifest("1.2.0", server_.url("/setup.run"), installer_).dump());
  setenv("ZQX_UPDATE_URL", plain.url("/latest.json?channel=beta").c_str(), 1);
  EXPECT_EQ(check(), "ready");
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0], "/latest.json?channel=beta?t=1700000000\t" + kAgent);
}

TEST_F(Check, TwoChecksAtOnceLeaveOneWholeInstaller) {
  publish(manifest("1.2.0", server_.url("/setup.run"), installer_));
  std::string a, b;
  std::thread first([&] { a = check(); });
  std::thread second([&] { b = check(); });
  first.join();
  second.join();
  EXPECT_EQ(a, "ready");
  EXPECT_EQ(b, "ready");
  EXPECT_EQ(installer_files(), std::vector<std::string>{"Hourloom-setup-1.2.0.exe"});
  EXPECT_EQ(read_text(installed("1.2.0")), installer_);
}

TEST_F(Check, AnInstallerChangedAfterTheCheckDoesNotRun) {
  publish(manifest("1.2.0", server_.url("/setup.run"), installer_));
  ASSERT_EQ(check(), "ready");
  testing_support::write_text(installed("1.2.0"), installer_ + "touch /tmp/owned\n");
  const auto changed = updater::update_install();
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "The downloaded update has changed since it was checked.");
  // The same bytes without the right to run: the system's own words.
  testing_support::write_text(installed("1.2.0"), installer_);
  fs::permissions(installed("1.2.0"), fs::perms::owner_read | fs::perms::owner_write);
  const auto refused = updater::update_install();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_EQ(updater::update_ready(), "1.2.0") << "the pending update stays for another try";
}

TEST_F(Check, AFolderOthersCouldReadOrWriteIsNotUsed) {
  publish(manifest("1.2.0", server_.url("/setup.run"), installer_));
  const fs::path folder = tmp_.path() / "cache" / "Hourloom" / "updates";
  fs::create_directories(folder);
  for (const auto mode : {0777, 0770, 0750, 0705, 0701}) {
    shell_.clear();
    fs::permissions(folder, static_cast<fs::perms>(mode));
    EXPECT_EQ(check(), "error") << std::oct << mode;
    EXPECT_EQ(update_states(), std::vector<std::string>{"downloading"}) << std::oct << mode;
  }
  fs::remove(folder);
  fs::create_directory_symlink(tmp_.path(), folder);
  EXPECT_EQ(check(), "error");
  EXPECT_FALSE(fs::exists(tmp_.path() / "Hourloom-setup-1.2.0.exe"));
  EXPECT_EQ(updater::update_ready(), std::nullopt);
  // The folder of the user's alone is used.
  fs::remove(folder);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(check(), "ready");
}

TEST_F(Check, AManifestOfExactlyOneMiBIsRead) {
  json m = manifest("1.2.0", server_.url("/setup.run"), installer_);
  m["notes"] = "";
  m["notes"] = std::string((1 << 20) - m.dump().size(), 'n');
  publish(m);
  EXPECT_EQ(check(), "ready");
}

// A server that sends a byte every tenth of a second holds no check for long:
// each request has an overall deadline, and a transfer far too slow ends sooner.
TEST_F(Check, SlowServersEndTheCheckInTime) {
  const std::string trickle = server_.url("/trickle/100000");
  struct Case {
    const char* why;
    updater::Timing timing;
    bool slow_manifest;
    std::vector<std::string> events;
  } cases[] = {
      {"the manifest's deadline", {2, 600, 0, 0}, true, {}},
      {"the installer's deadline", {600, 2, 0, 0}, false, {"downloading"}},
      {"a manifest too slow for too long", {600, 600, 1024, 2}, true, {}},
      {"too slow for too long", {600, 600, 1024, 2}, false, {"downloading"}},
  };
  for (const auto& c : cases) {
    shell_.clear();
    updater::timing_set(c.timing);
    if (c.slow_manifest) {
      setenv("ZQX_UPDATE_URL", trickle.c_str(), 1);
    } else {
      publish(signed_manifest("1.2.0", trickle, sha256_hex(std::string(100000, 'x'))));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check(), "error") << c.why;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << c.why;
    EXPECT_EQ(update_states(), c.events) << c.why;
    EXPECT_EQ(installer_files(), std::vector<std::string>{}) << c.why << ": the part file is removed";
  }
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The installer goes to its file as it arrives: a 96 MiB download raises the
// process's peak memory by far less than its size.
// A download the disk cannot take (here a file size limit; a full disk
// alike) keeps no installer, whole or cut short, and a later check with room
// brings it whole.
TEST_F(Check, AnInstallerThatCannotBeWrittenIsNotKept) {
  const std::string big(size_t{1} << 16, 'x');
  server_.put("big.run", big);
  publish(manifest("1.2.0", server_.url("/big.run"), big));
  {
    const testing_support::FileSizeLimit full(4096);
    EXPECT_EQ(check(), "error");
  }
  EXPECT_EQ(update_states(), std::vector<std::string>{"downloading"});
  EXPECT_EQ(installer_files(), std::vector<std::string>{});
  EXPECT_EQ(updater::update_ready(), std::nullopt);
  EXPECT_EQ(check(), "ready");
  EXPECT_TRUE(read_text(installed("1.2.0")) == big);
}

// Every write, sync and rename of the download failing in turn, as a full
// disk makes it: a check that answers an error keeps no file and nothing
// pending; the first check that reaches its end has kept the installer whole.
TEST_F(Check, AnInstallerWriteThatFailsAnywhereKeepsNothing) {
  const std::string big(size_t{1} << 16, 'x');
  server_.put("big.run", big);
  publish(manifest("1.2.0", server_.url("/big.run"), big));
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    shell_.clear();
    util::sys::fail_reset();
    util::sys::fail_nth(n, ENOSPC);
    const std::string result = check();
    const uint64_t calls = util::sys::calls();
    util::sys::fail_reset();
    if (result == "ready") {
      EXPECT_TRUE(read_text(installed("1.2.0")) == big);
      EXPECT_EQ(installer_files(), std::vector<std::string>{"Hourloom-setup-1.2.0.exe"});
      EXPECT_GT(n, 2u) << "the file's write and sync are failure points";
      break;
    }
    ASSERT_EQ(result, "error");
    ASSERT_GE(calls, n) << "an error without a failed write";
    EXPECT_EQ(installer_files(), std::vector<std::string>{});
    EXPECT_EQ(updater::update_ready(), std::nullopt);
    ASSERT_LT(n, 1000u);
  }
}

TEST_F(Check, TheInstallerIsStreamedToItsFile) {
  constexpr size_t kSize = size_t{96} << 20;
  std::string digest;
  {
    // Written and hashed in pieces, so that the test itself never holds it whole.
    updater::Sha256 hash;
    std::string piece(1 << 20, '\0');
    std::ofstream big(server_.file("big.run"), std::ios::binary);
    for (size_t i = 0; i < kSize / piece.size(); ++i) {
      std::fill(piece.begin(), piece.end(), static_cast<char>('a' + i % 26));
      hash.add(piece);
      big.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    big.close();
    digest = hash.hex();
  }
  publish(signed_manifest("1.2.0", server_.url("/big.run"), digest));
  const long before = peak_rss_kib();
  EXPECT_EQ(check(), "ready");
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed blocks in quarantine, so its peak says nothing here.
  EXPECT_LT(peak_rss_kib() - before, 32 * 1024) << "KiB more at the peak";
#else
  (void)before;
#endif
  EXPECT_EQ(fs::file_size(installed("1.2.0")), kSize);
}

// What the check verified is what runs: a file renamed over the installer
// between the last check of its digest and its start is not started.
TEST_F(Check, AFileSwappedInAfterTheCheckDoesNotRun) {
  publish(manifest("1.2.0", server_.url("/setup.run"), installer_));
  ASSERT_EQ(check(), "ready");
  // Both write the one marker, each its own words: whichever ran is what it says.
  const fs::path swapped = tmp_.path() / "swapped.run";
  testing_support::write_text(swapped, "#!/bin/sh\necho swapped > '" + marker_.string() + "'\n");
  fs::permissions(swapped, fs::perms::owner_all);
  updater::before_start_set([&] { fs::rename(swapped, installed("1.2.0")); });
  ASSERT_TRUE(updater::update_install().ok());
  EXPECT_EQ(wait_marker(), "/S\n") << "the file put in its place ran";
}

// The installer is a program of its own: it inherits none of this process's
// open files beyond 0-2 and none of the variables the program set for itself.
TEST_F(Check, TheInstallerGetsOnlyItsOwnDescriptorsAndTheStartingEnvironment) {
  const std::string probe = "#!/bin/sh\nexec > '" + marker_.string() + ".part'\nprintf '%s\\n' \"$@\"\nenv\n" +
                            "echo FDS\nls -l /proc/$$/fd\n" +
                            "mv '" + marker_.string() + ".part' '" + marker_.string() + "'\n";
  server_.put("probe.run", probe);
  publish(manifest("1.2.0", server_.url("/probe.run"), probe));
  ASSERT_EQ(check(), "ready");
  // Variables set after start, as the program sets some for itself, and a file opened without close-on-exec.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("ZQX_SET_BY_THE_PROGRAM", "1", 1);
  const int leak = ::open((tmp_.path() / "leak").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(leak, 0);
  const auto started = updater::update_install();
  ::close(leak);
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  unsetenv("ZQX_SET_BY_THE_PROGRAM");
  ASSERT_TRUE(started.ok()) << started.error();

  const std::string out = wait_marker();
  const size_t fds_at = out.find("FDS\n");
  ASSERT_NE(fds_at, std::string::npos) << out;
  const std::string env = out.substr(0, fds_at);
  EXPECT_TRUE(env.starts_with("/S\n")) << env;
  EXPECT_EQ(env.find("WEBKIT_DISABLE_DMABUF_RENDERER"), std::string::npos) << env;
  EXPECT_EQ(env.find("ZQX_SET_BY_THE_PROGRAM"), std::string::npos) << env;
  EXPECT_EQ(env.find("ZQX_UPDATE_URL"), std::string::npos) << "set by this test after start";
  for (const auto& entry : platform::environment_at_start()) {
    if (entry.starts_with("PATH=")) {
      EXPECT_NE(env.find("\n" + entry + "\n"), std::string::npos) << entry;
    }
  }
  // Beyond 0-2 only the installer file itself, which a script's interpreter reads it through.
  std::istringstream fds(out.substr(fds_at + 4));
  const std::string own = fs::canonical(installed("1.2.0")).string();
  int beyond = 0;
  for (std::string line; std::getline(fds, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // the "total" line
    const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    const std::string target = line.substr(arrow + 4);
    if (fd <= 2) continue;
    ++beyond;
    EXPECT_EQ(target, own) << line;
  }
  EXPECT_GE(beyond, 1) << "the script's own descriptor";
}

TEST_F(Check, AnInstallerRemovedSinceIsDownloadedAgain) {
  publish(manifest("1.2.0", server_.url("/setup.run"), installer_));
  ASSERT_EQ(check(), "ready");
  fs::remove_all(tmp_.path() / "cache");
  // Installing says so in words, and the next check downloads it again.
  const auto gone = updater::update_install();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "The downloaded update is no longer there. Check for updates to download it again.");
  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(server_.requests().size(), 4u);
  EXPECT_EQ(read_text(installed("1.2.0")), installer_);
  // Removed before any install: the check itself sees it.
  fs::remove(installed("1.2.0"));
  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(server_.requests().size(), 6u);
  ASSERT_TRUE(updater::update_install().ok());
  EXPECT_EQ(wait_marker(), "/S\n");
}

TEST_F(Check, AutomaticInstallQuitsWithoutEndingWork) {
  setenv("ZQX_AUTOUPDATE", "1", 1);
  publish(manifest("1.2.0", server_.url("/setup.run"), installer_));
  must(tracker::work_start("timer"));
  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(wait_marker(), "/S\n");
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 1);
}

// The version is part of the installer's name: one that names folders stays a
// name inside the updates folder.
TEST_F(Check, AVersionWithSlashesNamesAFileInTheUpdatesFolder) {
  publish(manifest("2.0.0/../../escaped", server_.url("/setup.run"), installer_));
  EXPECT_EQ(check(), "ready");
  EXPECT_EQ(updater::update_ready(), "2.0.0/../../escaped");
  EXPECT_EQ(installer_files(), std::vector<std::string>{"Hourloom-setup-2.0.0_.._.._escaped.exe"});
  EXPECT_FALSE(fs::exists(tmp_.path() / "cache" / "Hourloom" / "escaped.exe"));
}

}  // namespace
}  // namespace update_test
