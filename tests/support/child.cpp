#include "support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

namespace {

// Waits for the process; its exit code, or -1 when it ended by a signal.
int wait_exit(pid_t pid) {
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return wait_exit(pid);
}

namespace {

// Starts this test program on the one test `name` with `env` added, its
// standard output to `output` (or this process's when empty); its id, or -1.
pid_t test_alone_spawn(const std::string& name, const std::vector<std::string>& env,
                       const fs::path& output) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return -1;
  std::vector<std::string> argv = {self.string(), "--gtest_filter=" + name,
                                   "--gtest_also_run_disabled_tests"};
  // The variables GoogleTest reads (a shard, an XML report) are this run's,
  // not the child's; those in `env` take the place of this process's.
  const auto named = [](const std::string& var, const std::string& name) {
    return var.size() > name.size() && var.compare(0, name.size(), name) == 0 && var[name.size()] == '=';
  };
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var(*e);
    bool replaced = var.rfind("GTEST_", 0) == 0;
    for (const auto& v : env) replaced = replaced || named(var, v.substr(0, v.find('=')));
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace

TestRun run_test_alone(const std::string& name, const std::vector<std::string>& env) {
  TempDir scratch;
  const fs::path output = scratch.path() / "output";
  const pid_t pid = test_alone_spawn(name, env, output);
  if (pid < 0) return {};
  TestRun run;
  run.exit_code = wait_exit(pid);
  std::ifstream in(output, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

pid_t test_alone_start(const std::string& name, const std::vector<std::string>& env) {
  return test_alone_spawn(name, env, {});
}

namespace {

constexpr uid_t kNobody = 65534;
// Set in the fresh process: which of the test's calls runs its body there,
// and the file the body's text goes to.
constexpr const char* kBodyCall = "HL_TEST_BODY_CALL";
constexpr const char* kBodyOutput = "HL_TEST_BODY_OUTPUT";
// The fresh process's exit code once the body has run and its text is written.
constexpr int kBodyDone = 86;

// Whether `path` lies in `folder` (lexically; both absolute and plain).
bool inside(const fs::path& path, const fs::path& folder) {
  const auto rest = path.lexically_relative(folder);
  return !rest.empty() && *rest.begin() != "..";
}

// Whether the user nobody may pass through every folder from the root down
// to `dir`: else a body cannot name its files by absolute path.
bool passable_by_all(const fs::path& dir) {
  for (fs::path p = dir;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.parent_path()) return true;
  }
}

// A temporary folder made in `parent`, removed with its contents at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& parent) {
    std::string pattern = (parent / "hourloom-child-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Where the fresh process's folders go: the temporary folder when nobody can
// reach it, else the system's. A TMPDIR below a folder of root's own (mode
// 0700) would leave the body's files out of the user's reach, and making
// such a folder passable would widen it for every other program meanwhile.
std::optional<fs::path> reachable_parent() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (!ec && (::geteuid() != 0 || passable_by_all(tmp))) return tmp;
  if (passable_by_all("/tmp")) return fs::path("/tmp");
  return std::nullopt;
}

// In the child: the folder to nobody, then the groups and the user (the user
// last: after it nothing more may be given up). Relative paths from the
// folder need no search permission on the folders above it.
bool become_user(const fs::path& folder, const fs::path& scratch) {
  if (::geteuid() == 0) {
    std::error_code ec;
    // The folders between the scratch folder and this one (the test's own,
    // made 0700) are passed through, not read: removed with the scratch
    // folder, they need no putting back.
    for (fs::path above = folder.parent_path();
         above != scratch && above != above.parent_path() && inside(above, scratch);
         above = above.parent_path()) {
      struct stat st {};
      if (::stat(above.c_str(), &st) != 0 ||
          ::chmod(above.c_str(), (st.st_mode & 07777) | S_IXOTH) != 0)
        return false;
    }
    if (::lchown(folder.c_str(), kNobody, kNobody) != 0) return false;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return false;
    }
    if (ec) return false;
  }
  if (::chdir(folder.c_str()) != 0) return false;
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      return false;
    if (::setuid(0) == 0) return false;  // the drop must not be undoable
  }
  return true;
}

// The number of this call among the running test's calls, from 0.
int call_number() {
  static const testing::TestInfo* counted = nullptr;
  static int calls = 0;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test != counted) {
    counted = test;
    calls = 0;
  }
  return calls++;
}

// In the fresh process, at the call it was started for: the body as the
// user, its text into the file, and the process ends without running on.
[[noreturn]] void run_body_here(const fs::path& folder, const std::function<std::string()>& body) {
  const char* to = std::getenv(kBodyOutput);
  const int out = to == nullptr ? -1 : ::open(to, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0 || !become_user(folder, fs::path(to).parent_path())) ::_exit(2);
  const std::string text = body();
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(out, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(3);
    done += static_cast<size_t>(n);
  }
  std::cout.flush();
  ::_exit(kBodyDone);
}

}  // namespace

std::optional<std::string> in_child_as_user(const fs::path& folder, const std::function<std::string()>& body) {
  const int call = call_number();
  const char* asked = std::getenv(kBodyCall);
  if (asked != nullptr && std::to_string(call) == asked) run_body_here(folder, body);

  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return std::nullopt;
  // The body's text, and the fresh process's own temporary folders (left
  // behind when it ends at the body), go in a folder removed here.
  const auto parent = reachable_parent();
  if (!parent) {
    std::cerr << "no temporary folder the user nobody can reach\n";
    return std::nullopt;
  }
  const ScratchDir scratch(*parent);
  const fs::path text_file = scratch.path() / "body";
  const fs::path temporary = scratch.path() / "tmp";
  std::error_code ec;
  if (scratch.path().empty()) return std::nullopt;
  fs::create_directory(temporary, ec);
  // The user may pass through (not read) the folders above its own, so that
  // a body can name its files by absolute path as the program does.
  for (const fs::path& above : {scratch.path(), temporary}) {
    fs::permissions(above, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);
  }
  { std::ofstream(text_file, std::ios::binary); }
  if (ec || !fs::exists(text_file)) return std::nullopt;
  const TestRun run =
      run_test_alone(std::string(test->test_suite_name()) + "." + test->name(),
                     {std::string(kBodyCall) + "=" + std::to_string(call),
                      std::string(kBodyOutput) + "=" + text_file.string(), "TMPDIR=" + temporary.string()});
  if (run.exit_code != kBodyDone) {
    std::cerr << "the fresh process did not get to the body (exit code " << run.exit_code << "):\n"
              << run.output;
    return std::nullopt;
  }
  std::ifstream in(text_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
