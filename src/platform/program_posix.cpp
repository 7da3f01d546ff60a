#include "platform/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::vector<std::string> environment_copy() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

// Taken while the program is loaded, before main: whatever the program later
// sets for itself (renderer switches, its own internals) is not in it.
const std::vector<std::string> kStartEnvironment = environment_copy();

// The descriptor a "#!" script's interpreter reads the script through.
constexpr int kProgramFd = 3;

std::string error_text(int code) {
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Marks every descriptor from `first` on close-on-exec. Only system calls:
// this runs in the child between fork and exec.
void cloexec_from(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  rlimit limit{};
  const int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur)
                                                                                     : 65536;
  for (int fd = first; fd < last; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void child(int program, bool script, int report, char* const* argv, char* const* envp) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &plain, nullptr);  // ignored signals stay ignored across exec

  // The report pipe moves out of the way of descriptor 3.
  if (report <= kProgramFd) report = fcntl(report, F_DUPFD_CLOEXEC, kProgramFd + 1);
  int failure = 0;
  if (report < 0) {
    failure = errno;
  } else if (program != kProgramFd ? dup2(program, kProgramFd) < 0 : fcntl(kProgramFd, F_SETFD, 0) < 0) {
    failure = errno;
  } else {
    // A program file proper is read by the system at exec; only a script needs its descriptor after it.
    if (!script) fcntl(kProgramFd, F_SETFD, FD_CLOEXEC);
    cloexec_from(kProgramFd + 1);
    syscall(SYS_execveat, kProgramFd, "", argv, envp, AT_EMPTY_PATH);
    failure = errno;
  }
  if (report >= 0) {
    while (write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
    }
  }
  _exit(127);
}

}  // namespace

const std::vector<std::string>& environment_at_start() { return kStartEnvironment; }

util::Result<void> program_start(int fd, const std::filesystem::path& shown_as,
                                   const std::vector<std::string>& args) {
  // Everything the child needs is made here: between fork and exec it may only make system calls.
  const std::string name = shown_as.native();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : kStartEnvironment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char head[2] = {};
  const bool script = pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return util::Error{error_text(errno)};
  const pid_t pid = fork();
  if (pid == 0) child(fd, script, pipe_fds[1], argv.data(), envp.data());
  const int fork_error = errno;
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return util::Error{error_text(fork_error)};
  }
  // The pipe closes unread when the exec succeeded; else it carries the exec's error.
  int failure = 0;
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(pipe_fds[0]);
  if (n == sizeof failure) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return util::Error{error_text(failure)};
  }
  // Nobody waits for the program; this thread only keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace platform
