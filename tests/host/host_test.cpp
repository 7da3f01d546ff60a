// The headless host as a browser test uses it: started as its own process on
// a free loopback port, driven through a work day over HTTP, its page events
// read from the event stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "support/database_locks.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the host runs under besides its folders.
struct HostOptions {
  std::vector<std::string> extra;  // arguments after --port 0
  std::filesystem::path root;  // data and home folders under it; a new temporary folder when empty
  std::string path = "/usr/bin:/bin";
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE of the host's process
};

class Host {
 public:
  explicit Host(const std::vector<std::string>& extra = {}, const std::filesystem::path& root = {},
                const std::string& path = "/usr/bin:/bin")
      : Host(HostOptions{extra, root, path, std::nullopt}) {}
  explicit Host(const HostOptions& options)
      : root_(options.root.empty() ? dir_.path() : options.root) {
    const auto data = this->data();
    const auto home = root_ / "home";
    std::vector<std::string> env = {"ZQX_DATA=" + data.string(), "HOME=" + home.string(), "TZ=UTC",
                                    "PATH=" + options.path};
    std::vector<std::string> args = {HL_HOST_BIN, "--port", "0"};
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const std::string errors = (root_ / "stderr.txt").string();
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Made before the fork: the child of a threaded process may only make
    // calls that are safe in a signal handler until it execs.
    const std::optional<rlimit> limit =
        options.file_size_limit
            ? std::optional<rlimit>(rlimit{*options.file_size_limit, *options.file_size_limit})
            : std::nullopt;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      // Dispositions set to ignore survive exec: the host runs with every
      // signal at its default and unblocked, whatever this process set.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (limit) setrlimit(RLIMIT_FSIZE, &*limit);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
    close(out[1]);
    // The first line names the port.
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    first_line_ = line;
    const auto colon = line.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  }
  ~Host() {
    if (pid_ > 0) (void)end(SIGTERM);
  }
  // Sends the signal and waits for the process; its wait status.
  int end(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }
  std::filesystem::path data() const { return root_ / "data"; }
  std::string errors() const { return testing_support::read_text(root_ / "stderr.txt"); }
  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }
  // Waits for the host to end by itself; its exit code, or -1 when it did not exit.
  int wait_exit() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  json post(const std::string& path, const json& body, int* status = nullptr) {
    httplib::Client cli("127.0.0.1", port_);
    // A write waits up to twice the busy timeout: behind the tick's heartbeat, then its own.
    cli.set_read_timeout(30, 0);
    auto res = cli.Post(path.c_str(), body.dump(), "application/json");
    if (!res) return json("no response");
    if (status) *status = res->status;
    return json::parse(res->body, nullptr, false);
  }
  json invoke(const std::string& command, const json& args = json::object()) {
    json r = post("/invoke/" + command, args);
    EXPECT_TRUE(r.is_object() && r.contains("ok")) << command << ": " << r.dump();
    return r.is_object() && r.contains("ok") ? r["ok"] : json();
  }
  json get(const std::string& path) {
    httplib::Client cli("127.0.0.1", port_);
    auto res = cli.Get(path.c_str());
    return res ? json::parse(res->body, nullptr, false) : json();
  }

 private:
  testing_support::TempDir dir_;
  std::filesystem::path root_;
  pid_t pid_ = 0;
  int port_ = 0;
  std::string first_line_;
};

// Reads /events on its own thread.
class EventReader {
 public:
  explicit EventReader(int port) {
    thread_ = std::thread([this, port] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(60, 0);
      std::string buffer;
      // The host subscribes before it answers: once the answer's head is
      // here, no event emitted from now on is missed.
      const auto opened = [this](const httplib::Response&) {
        open_ = true;
        return true;
      };
      cli.Get("/events", opened, [&](const char* data, size_t size) {
        buffer.append(data, size);
        size_t end;
        while ((end = buffer.find("\n\n")) != std::string::npos) {
          const std::string block = buffer.substr(0, end);
          buffer.erase(0, end + 2);
          if (block.rfind("data: ", 0) == 0) {
            std::lock_guard lock(mutex_);
            events_.push_back(json::parse(block.substr(6), nullptr, false));
          }
        }
        return !stop_;
      });
    });
  }
  ~EventReader() {
    stop_ = true;
    thread_.detach();  // the stream ends with the host
  }
  // Waits until the stream is open.
  bool wait_open() {
    for (int i = 0; i < 200 && !open_; ++i) std::this_thread::sleep_for(25ms);
    return open_;
  }
  // Waits until an event matches.
  bool wait_for(const std::function<bool(const json&)>& match) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_) {
          if (match(e)) return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::vector<json> events_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> open_{false};
};

// The first column of the first row of a query on a database file, as text
// ("" when there is no row), read beside the running host as WAL allows.
std::string db_value(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

// Waits until the query gives the value (the tracker ticks once a second).
bool db_reaches(const std::filesystem::path& file, const std::string& sql, const std::string& expected) {
  for (int i = 0; i < 100; ++i) {
    if (db_value(file, sql) == expected) return true;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << sql << " gave " << db_value(file, sql) << ", expected " << expected;
  return false;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool tick_in(const json& e, const std::string& state) {
  return e["event"] == "zq" && e["payload"]["type"] == "tick" && e["payload"]["state"] == state;
}

TEST(Host, DrivesAWorkDayOverHttp) {
  Host host;
  ASSERT_EQ(host.first_line(), "listening on http://127.0.0.1:" + std::to_string(host.port()));
  ASSERT_GT(host.port(), 0);
  EventReader events(host.port());
  ASSERT_TRUE(events.wait_open()) << "the stream is open before the day starts";

  const int64_t t0 = 1699952400;  // 2023-11-14 09:00 UTC
  EXPECT_EQ(host.post("/fake", {{"now", t0}}), json({{"ok", true}}));

  const int64_t project = host.invoke("project_save", {{"p", {{"name", "Client work"}, {"rate", 50}}}});
  EXPECT_EQ(host.invoke("set_project", {{"projectId", project}})["project_id"], project);
  EXPECT_EQ(host.invoke("start_work")["state"], "work");
  host.post("/fake", {{"advance", 3600}});
  EXPECT_EQ(host.invoke("take_break")["state"], "break");
  host.post("/fake", {{"advance", 900}});
  EXPECT_EQ(host.invoke("resume_work")["state"], "work");
  host.post("/fake", {{"advance", 7200}});
  EXPECT_EQ(host.invoke("end_work")["state"], "idle");
  const json manual = host.invoke("session_save", {{"s", {{"start", t0 - 7200}, {"end", t0 - 3600}, {"note", "early"}}}});
  EXPECT_TRUE(manual.is_number_integer());
  const json view = host.invoke("save_settings", {{"patch", {{"theme", "ocean"}, {"daily_goal_min", 2000}}}});
  EXPECT_EQ(view["theme"], "ocean");
  EXPECT_EQ(view["daily_goal_min"], 1440);

  const json sessions = host.invoke("sessions", {{"from", "2023-11-14"}, {"to", "2023-11-14"}});
  ASSERT_EQ(sessions.size(), 4u) << sessions.dump();
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& s : sessions) got.emplace_back(s["kind"], s["secs"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{
                     {"work", 7200}, {"break", 900}, {"work", 3600}, {"work", 3600}}));
  EXPECT_EQ(sessions[0]["project"], "Client work");
  EXPECT_EQ(sessions[3]["note"], "early");
  EXPECT_EQ(sessions[3]["manual"], 1);
  EXPECT_EQ(host.invoke("projects")[0]["total"], 10800);

  EXPECT_TRUE(events.wait_for([](const json& e) { return tick_in(e, "work"); }));
  EXPECT_TRUE(events.wait_for([](const json& e) { return tick_in(e, "break"); }));
  EXPECT_TRUE(events.wait_for([](const json& e) {
    return e["event"] == "zq" && e["payload"]["type"] == "settings" && e["payload"]["settings"]["theme"] == "ocean";
  }));

  int status = 0;
  const json unknown = host.post("/invoke/Start_work", json::object(), &status);
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(unknown.contains("err"));

  // What the set-up and the start-up task asked of the shell.
  const json log = host.get("/shell-log");
  auto count = [&](const std::string& call, const std::string& label = "") {
    int n = 0;
    for (const auto& e : log) n += e["call"] == call && (label.empty() || e.value("label", "") == label);
    return n;
  };
  EXPECT_EQ(count("window_show", "main"), 1);
  EXPECT_GE(count("tray_refresh"), 1);
  EXPECT_EQ(count("shortcut_register"), 3);
  EXPECT_EQ(count("window_set_title", "main"), 1);
}

// A port that is taken: the host ends with code 1 after stopping the tracker
// thread the set-up had started, not with the thread still ticking.
TEST(Host, ExitsWhenThePortIsTaken) {
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Host host({"--port", std::to_string(ntohs(addr.sin_port))});
  EXPECT_EQ(host.port(), 0) << host.first_line();
  EXPECT_EQ(host.wait_exit(), 1);
  close(blocker);
}

TEST(Host, AutostartKeepsTheMainWindowHidden) {
  Host host({"--autostart"});
  ASSERT_GT(host.port(), 0);
  EXPECT_EQ(host.invoke("get_state")["autostarted"], true);
  const json log = host.get("/shell-log");
  for (const auto& e : log) EXPECT_FALSE(e["call"] == "window_show" && e["label"] == "main") << log.dump();
}

TEST(Host, SigtermAndSigintEndTheRunningSessionAndExitWithZero) {
  for (int signal : {SIGTERM, SIGINT}) {
    Host host;
    ASSERT_GT(host.port(), 0);
    EXPECT_EQ(host.invoke("start_work")["state"], "work");
    const int status = host.end(signal);
    EXPECT_TRUE(exited_with(status, 0)) << strsignal(signal) << ": wait status " << status;
    const auto db = host.data() / "tracker.db";
    EXPECT_EQ(db_value(db, "SELECT COUNT(*) FROM sessions"), "1") << strsignal(signal);
    EXPECT_EQ(db_value(db, "SELECT COUNT(*) FROM sessions WHERE end IS NULL"), "0") << strsignal(signal);
  }
}

TEST(Host, AfterSigkillTheDatabaseIsWholeAndTheNextStartEndsTheSessionAtTheHeartbeat) {
  testing_support::TempDir root;
  const auto db = root.path() / "data" / "tracker.db";
  const int64_t t0 = 1699952400;  // 2023-11-14 09:00 UTC
  const std::string alive = "SELECT v FROM kv WHERE k = 'alive'";
  const std::string usage = "SELECT group_concat(exe || ':' || (start - " + std::to_string(t0) + ") || '-' || (end - " +
                            std::to_string(t0) + "), ' ') FROM (SELECT * FROM app_usage ORDER BY id)";
  {
    Host host({}, root.path());
    ASSERT_GT(host.port(), 0);
    host.post("/fake", {{"now", t0}, {"window", {{"title", "notes.txt - Editor"}, {"exe", "editor"}}}});
    EXPECT_EQ(host.invoke("start_work")["state"], "work");
    EXPECT_TRUE(db_reaches(db, alive, std::to_string(t0)));  // written when work started
    EXPECT_TRUE(db_reaches(db, usage, "editor:0-0"));        // sampled every other tick
    // 30 s in: a heartbeat, and the usage row follows the clock.
    host.post("/fake", {{"advance", 30}});
    EXPECT_TRUE(db_reaches(db, alive, std::to_string(t0 + 30)));
    EXPECT_TRUE(db_reaches(db, usage, "editor:0-30"));
    // Another window from 40 s to 45 s: after the last heartbeat.
    host.post("/fake", {{"advance", 10}, {"window", {{"title", "Inbox - Mail"}, {"exe", "mail"}}}});
    EXPECT_TRUE(db_reaches(db, usage, "editor:0-40 mail:40-40"));
    host.post("/fake", {{"advance", 5}});
    EXPECT_TRUE(db_reaches(db, usage, "editor:0-40 mail:40-45"));
    const int status = host.end(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  EXPECT_EQ(db_value(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db_value(db, "SELECT COUNT(*) FROM sessions WHERE end IS NULL"), "1");

  Host again({}, root.path());
  ASSERT_GT(again.port(), 0);  // the start-up recovery has run once it listens
  EXPECT_EQ(db_value(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db_value(db, "SELECT COUNT(*) FROM sessions WHERE end IS NULL"), "0");
  EXPECT_EQ(db_value(db, "SELECT end - start FROM sessions"), "30");
  // The usage ends with the session; the mail window came after its end.
  EXPECT_EQ(db_value(db, usage), "editor:0-30");
}

// The executables behind an image name are the fake machine's, as /fake
// says, whatever this machine has on its search path.
TEST(Host, InstalledExecutablesAreTheFakeMachinesNotThoseOnThePath) {
  testing_support::TempDir bin;
  for (const char* name : {"chromium", "firefox"}) {
    testing_support::write_text(bin.path() / name, "#!/bin/sh\n");
    std::filesystem::permissions(bin.path() / name, std::filesystem::perms::owner_all);
  }
  Host host({}, {}, bin.path().string() + ":/usr/bin:/bin");
  ASSERT_GT(host.port(), 0);
  const auto db = host.data() / "tracker.db";
  // An executable under the image name itself: nothing seen stands for it.
  host.post("/fake", {{"now", 1699952400},
                      {"window", {{"title", "docs.rs - Chromium"}, {"exe", "/opt/w/chrome.exe"}}}});
  EXPECT_EQ(host.invoke("start_work")["state"], "work");
  EXPECT_TRUE(db_reaches(db, "SELECT group_concat(exe) FROM app_usage", "chrome.exe"));
  host.post("/fake", {{"advance", 30}});
  EXPECT_TRUE(db_reaches(db, "SELECT group_concat(end - start) FROM app_usage", "30"));
  const auto files = [&] {
    std::map<std::string, std::string> got;
    const json apps = host.invoke("apps", {{"from", ""}, {"to", ""}})["apps"];
    for (const auto& app : apps)
      got[app["exe"].get<std::string>()] = app["file"].get<std::string>();
    return got;
  };
  using Files = std::map<std::string, std::string>;
  EXPECT_EQ(files(), (Files{{"chrome.exe", "chrome.exe"}}));
  EXPECT_EQ(host.post("/fake", {{"installed", {{"chrome.exe", "Chromium-Browser"}}}}),
            json({{"ok", true}}));
  EXPECT_EQ(files(), (Files{{"chrome.exe", "chromium-browser"}}));
  int status = 0;
  EXPECT_EQ(host.post("/fake", {{"installed", {{"chrome.exe", 1}}}}, &status),
            json({{"err", "installed: an object of image names to executable files"}}));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(host.post("/fake", {{"installed", json::object()}}), json({{"ok", true}}));
  EXPECT_EQ(files(), (Files{{"chrome.exe", "chrome.exe"}}));
}

TEST(Host, StorageItCannotUseIsReportedOnStandardError) {
  testing_support::TempDir root;
  const std::string garbage(4096, 'x');
  testing_support::write_text(root.path() / "data" / "tracker.db", garbage);
  Host host({}, root.path());
  ASSERT_GT(host.port(), 0);  // it goes on, as after Continue
  EXPECT_NE(host.errors().find("Hourloom \u2014 storage problem: Nothing you track is saved for now\nThe database " +
                               (root.path() / "data" / "tracker.db").string() +
                               " cannot be used: file is not a database."),
            std::string::npos)
      << host.errors();
  // Nothing can be written: Start says so and the state stays as it is.
  EXPECT_EQ(host.post("/invoke/start_work", json::object()), json({{"err", "session.not_written"}}));
  EXPECT_EQ(host.invoke("get_state")["snapshot"]["state"], "idle");
  EXPECT_TRUE(exited_with(host.end(SIGTERM), 0));
  EXPECT_EQ(testing_support::read_text(root.path() / "data" / "tracker.db"), garbage);
}

}  // namespace

// The size of the largest of the database's files.
uintmax_t largest_db_file(const std::filesystem::path& db) {
  uintmax_t largest = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(db.string() + suffix, ec);
    if (!ec) largest = std::max(largest, size);
  }
  return largest;
}

// Past the file size limit a write fails with EFBIG, and the program answers
// it as no room: the signal that would end it at its default is ignored. What
// was written before stays, and writes once the limit is gone survive a
// restart.
TEST(HostLimits, AFileSizeLimitIsAnsweredAsNoRoomAndTheHostRunsOn) {
  testing_support::TempDir root;
  const auto db = root.path() / "data" / "tracker.db";
  {
    Host made({}, root.path());  // the database and its log, as an earlier run leaves them
    ASSERT_GT(made.port(), 0);
    EXPECT_TRUE(exited_with(made.end(SIGTERM), 0));
  }
  const std::string sessions = "SELECT COUNT(*) FROM sessions";
  int started = 0;
  {
    // Room for some pages more of the log: each session started and ended
    // adds a few, until a write reaches the limit.
    Host host(HostOptions{{}, root.path(), "/usr/bin:/bin", largest_db_file(db) + 64 * 1024});
    ASSERT_GT(host.port(), 0) << host.errors();
    json refused;
    for (int i = 0; i < 100 && refused.is_null(); ++i) {
      for (const char* command : {"start_work", "end_work"}) {
        const json r = host.post(std::string("/invoke/") + command, json::object());
        if (!r.is_object() || !r.contains("ok")) {
          refused = r;
          break;
        }
        started += std::string(command) == "start_work";
      }
    }
    EXPECT_GT(started, 1);
    EXPECT_EQ(refused, json({{"err", "session.not_written.full"}})) << host.errors();
    EXPECT_TRUE(host.invoke("get_state").contains("snapshot"));  // still answering
    const int status = host.end(SIGTERM);
    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status << "\n" << host.errors();
  }
  EXPECT_EQ(db_value(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db_value(db, sessions), std::to_string(started));
  {
    Host host({}, root.path());
    ASSERT_GT(host.port(), 0);
    EXPECT_EQ(host.invoke("start_work")["state"], "work");
    EXPECT_EQ(host.invoke("end_work")["state"], "idle");
    EXPECT_TRUE(exited_with(host.end(SIGTERM), 0));
  }
  Host again({}, root.path());
  ASSERT_GT(again.port(), 0);
  EXPECT_EQ(db_value(db, sessions), std::to_string(started + 1));
  EXPECT_EQ(db_value(db, "SELECT COUNT(*) FROM sessions WHERE end IS NULL"), "0");
}

// Another program holds the database's write lock when the host starts: it
// listens within seconds, answers the writes it cannot make as busy, and
// writes once the other program has let go; those writes survive a restart.
TEST(HostLimits, AnotherProgramsWriteLockAtStartIsAnsweredAndWaitedOut) {
  testing_support::TempDir root;
  const auto db = root.path() / "data" / "tracker.db";
  {
    Host made({}, root.path());
    ASSERT_GT(made.port(), 0);
    EXPECT_TRUE(exited_with(made.end(SIGTERM), 0));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    const auto began = std::chrono::steady_clock::now();
    Host host({}, root.path());
    ASSERT_GT(host.port(), 0) << host.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    EXPECT_EQ(host.post("/invoke/start_work", json::object()),
              json({{"err", "session.not_written.busy"}}));
    EXPECT_EQ(host.invoke("get_state")["snapshot"]["state"], "idle");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    EXPECT_EQ(host.invoke("start_work")["state"], "work");
    EXPECT_EQ(host.invoke("end_work")["state"], "idle");
    EXPECT_TRUE(exited_with(host.end(SIGTERM), 0)) << host.errors();
  }
  sqlite3_close(other);
  Host again({}, root.path());
  ASSERT_GT(again.port(), 0);
  EXPECT_EQ(db_value(db, "SELECT COUNT(*) FROM sessions WHERE end IS NOT NULL"), "1");
}

// A run dies with a session open; the next starts while another program
// holds the database with a lock that blocks reads too, so it cannot even
// see what was left open. It tells what it then does, and does it: nothing
// is saved while the lock is held, and once the lock is gone the dead run's
// session ends where that run was last seen, not at this run's heartbeat.
TEST(HostLimits, AStartThatCannotReadEndsTheCrashedSessionAtItsOwnHeartbeat) {
  testing_support::TempDir root;
  const auto db = root.path() / "data" / "tracker.db";
  const int64_t t0 = 1699952400;  // 2023-11-14 09:00 UTC
  const std::string alive = "SELECT v FROM kv WHERE k = 'alive'";
  const std::string first_end = "SELECT IFNULL(end, 'open') FROM sessions WHERE id = 1";
  {
    Host crashed({}, root.path());
    ASSERT_GT(crashed.port(), 0);
    crashed.post("/fake", {{"now", t0}});
    EXPECT_EQ(crashed.invoke("start_work")["state"], "work");
    crashed.post("/fake", {{"advance", 30}});
    EXPECT_TRUE(db_reaches(db, alive, std::to_string(t0 + 30)));
    crashed.end(SIGKILL);
  }
  testing_support::ExclusiveHold other(db);
  ASSERT_TRUE(other.held());
  {
    Host host({}, root.path());
    ASSERT_GT(host.port(), 0) << host.errors();
    EXPECT_NE(host.errors().find("Nothing you track is saved for now"), std::string::npos)
        << host.errors();
    EXPECT_NE(host.errors().find("another program is holding Hourloom's data. Nothing you track is "
                                 "saved until it can be; Hourloom tries again with every change. "
                                 "Once it can be, the sessions Hourloom's last run may have left "
                                 "open end at the time that run was last seen."),
              std::string::npos)
        << host.errors();
    host.post("/fake", {{"now", t0 + 3600}});
    EXPECT_EQ(host.post("/invoke/start_work", json::object()),
              json({{"err", "session.not_written.busy"}}));
    other.release();
    host.post("/fake", {{"advance", 30}});  // the next heartbeat
    EXPECT_TRUE(db_reaches(db, first_end, std::to_string(t0 + 30)));
    EXPECT_TRUE(db_reaches(db, alive, std::to_string(t0 + 3630)));
    EXPECT_EQ(host.invoke("start_work")["state"], "work");
    host.post("/fake", {{"advance", 600}});
    EXPECT_EQ(host.invoke("end_work")["state"], "idle");
    EXPECT_TRUE(exited_with(host.end(SIGTERM), 0)) << host.errors();
  }
  Host again({}, root.path());
  ASSERT_GT(again.port(), 0);
  EXPECT_EQ(
      db_value(db,
               "SELECT group_concat(end - start, ' ') FROM (SELECT * FROM sessions ORDER BY id)"),
      "30 600");
}

// A small file system of its own at `at`, which fill() fills to the last
// block: a full disk that only this test sees. Mounting needs the right to
// (root, as in CI); without it, mounted() is false.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, size_t bytes) : at_(at) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Takes every free block with a file of its own.
  void fill() {
    const int fd = open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  void free() { std::filesystem::remove(at_ / "filler"); }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

// A run dies with a session open; the next starts on a full disk, so it can
// end nothing, and tells so on standard error; it answers its writes as no
// room and runs on. Room comes back while it runs: its next heartbeat ends
// the dead run's session where that run last was, not at this run's time,
// and its own writes then survive a restart.
TEST(HostLimits, AFullDiskAtStartIsToldAndTheCrashedSessionEndsAtItsOwnHeartbeat) {
  testing_support::TempDir root;
  SmallDisk disk(root.path() / "data", 8 << 20);
  if (!disk.mounted())
    GTEST_SKIP() << "a small file system cannot be mounted here: " << disk.error();
  const auto db = root.path() / "data" / "tracker.db";
  const int64_t t0 = 1699952400;  // 2023-11-14 09:00 UTC
  const std::string alive = "SELECT v FROM kv WHERE k = 'alive'";
  const std::string first_end = "SELECT IFNULL(end, 'open') FROM sessions WHERE id = 1";
  {
    Host crashed({}, root.path());
    ASSERT_GT(crashed.port(), 0);
    crashed.post("/fake", {{"now", t0}});
    EXPECT_EQ(crashed.invoke("start_work")["state"], "work");
    crashed.post("/fake", {{"advance", 30}});
    EXPECT_TRUE(db_reaches(db, alive, std::to_string(t0 + 30)));
    crashed.end(SIGKILL);
  }
  disk.fill();
  {
    Host host({}, root.path());
    ASSERT_GT(host.port(), 0) << host.errors();
    EXPECT_NE(host.errors().find("Sessions left open were not ended"), std::string::npos)
        << host.errors();
    EXPECT_NE(host.errors().find("there is no room left for Hourloom's data"), std::string::npos)
        << host.errors();
    host.post("/fake", {{"now", t0 + 3600}});
    EXPECT_EQ(host.post("/invoke/start_work", json::object()),
              json({{"err", "session.not_written.full"}}));
    EXPECT_TRUE(host.invoke("get_state").contains("snapshot"));
    disk.free();
    host.post("/fake", {{"advance", 30}});  // the next heartbeat
    EXPECT_TRUE(db_reaches(db, first_end, std::to_string(t0 + 30)));
    EXPECT_TRUE(db_reaches(db, alive, std::to_string(t0 + 3630)));
    EXPECT_EQ(host.invoke("start_work")["state"], "work");
    host.post("/fake", {{"advance", 600}});
    EXPECT_EQ(host.invoke("end_work")["state"], "idle");
    EXPECT_TRUE(exited_with(host.end(SIGTERM), 0)) << host.errors();
  }
  Host again({}, root.path());
  ASSERT_GT(again.port(), 0);
  EXPECT_EQ(db_value(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(
      db_value(db,
               "SELECT group_concat(end - start, ' ') FROM (SELECT * FROM sessions ORDER BY id)"),
      "30 600");
}
