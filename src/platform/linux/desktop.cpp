#include "platform/linux/desktop.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "util/files/whole_file.h"

extern char** environ;

namespace platform::linux_os {
namespace {

// Starts a program found on PATH; the child's exit status, or -1 when it could not start.
// wait false: reaped by a detached thread, answers 0 once started.
int spawn(const std::vector<std::string>& args, bool wait) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The program ignores SIGPIPE and SIGXFSZ for itself; what it starts for
  // the user gets every signal at its default and none blocked, as a program
  // started from the user's desktop would.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  pid_t pid = 0;
  const bool started =
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
      posix_spawnattr_setsigmask(&attr, &none) == 0 &&
      posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  if (!started) return -1;
  auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  if (wait) return reap();
  std::thread([reap] { (void)reap(); }).detach();
  return 0;
}

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h != nullptr && *h != '\0' ? std::filesystem::path(h) : std::filesystem::path("/");
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.native()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

void desktop_open_path(const std::filesystem::path& path, bool select) {
  if (!select) {
    (void)spawn({"xdg-open", path.native()}, false);
    return;
  }
  // The file manager call is waited for on its own thread, so that its failure
  // can fall back to opening the folder without holding up the caller.
  std::thread([path] {
    // A file URI holds no comma, which dbus-send would take as an array separator.
    const int rc = spawn(
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
         "--type=method_call", "/org/freedesktop/FileManager1",
         "org.freedesktop.FileManager1.ShowItems", "array:string:" + file_uri(path), "string:"},
        true);
    if (rc != 0) (void)spawn({"xdg-open", path.parent_path().native()}, false);
  }).detach();
}

void desktop_open_url(const std::string& url) {
  (void)spawn({"xdg-open", url}, false);
}

std::filesystem::path autostart_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path base =
      config != nullptr && *config == '/' ? std::filesystem::path(config) : home() / ".config";
  return base / "autostart" / "Hourloom.desktop";
}

std::string autostart_entry(const std::filesystem::path& program) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash, and '%'
  // doubles (it starts a field code); then the value as a whole escapes
  // backslashes and control characters as every desktop-entry string does.
  std::string quoted = "\"";
  for (char c : program.native()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" --autostart";
  std::string exec;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        exec += "\\\\";
        break;
      case '\n':
        exec += "\\n";
        break;
      case '\t':
        exec += "\\t";
        break;
      case '\r':
        exec += "\\r";
        break;
      default:
        exec += c;
    }
  }
  return "[Desktop Entry]\nType=Application\nName=Hourloom\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

util::Result<void> autostart_write(bool on, const std::filesystem::path& program) {
  const std::filesystem::path file = autostart_file();
  std::error_code ec;
  if (!on) {
    // No entry there is no failure: the program does not start at log-on.
    std::filesystem::remove(file, ec);
    if (ec) return util::Error{file.string() + ": " + ec.message()};
    return {};
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return util::Error{file.parent_path().string() + ": " + ec.message()};
  // A desktop entry is not private: readable as the umask allows.
  return util::replace_file(file, autostart_entry(program), {.mode = 0644, .sync_dir = true});
}

}  // namespace platform::linux_os
