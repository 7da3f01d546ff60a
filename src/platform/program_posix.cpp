#include "platform/program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

std::optional<std::string> program_start(const std::filesystem::path& file, const std::vector<std::string>& args) {
  const std::string program = file.native();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports a failed exec of the file itself, not only a failed fork.
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    char buffer[256];
    const char* text = strerror_r(rc, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(rc) + ")";
  }
  // Nobody waits for the program; this thread only keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace platform
