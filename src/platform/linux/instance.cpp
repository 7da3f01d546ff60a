#include "platform/linux/instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "util/files/descriptors.h"
#include "util/instance_files.h"
#include "util/text.h"

namespace platform::linux_os {
namespace {

constexpr size_t kMaxMessage = 64 * 1024;

// FNV-1a: only needs to tell data folders apart, not resist anyone.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool fill_address(const std::string& name, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (name.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                (name[0] == '\0' ? 0 : 1));
  return true;
}

using Fd = util::UniqueFd;

bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Tells the running instance about this start; true once it confirmed.
bool hand_over(const std::string& name, const std::vector<std::string>& args) {
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!fill_address(name, &addr, &len)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // The send time-out also bounds connect, which waits while a hung
  // instance's queue of connections is full.
  timeval timeout{2, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return false;
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  nlohmann::json args_json = nlohmann::json::array();
  for (const auto& a : args) args_json.push_back(util::utf8_lossy(a));
  const std::string message =
      util::json_text({{"args", args_json}, {"cwd", util::utf8_lossy(cwd)}}) + "\n";
  if (!send_all(fd.get(), message)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  char answer[8] = {};
  return ::recv(fd.get(), answer, sizeof answer, 0) >= 2 && std::strncmp(answer, "ok", 2) == 0;
}

}  // namespace

std::string instance_socket_name(const std::filesystem::path& folder) {
  const std::string path = (folder / util::kInstanceSocketName).string();
  if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
  char name[64];
  std::snprintf(name, sizeof name, "hourloom-%u-%016llx", static_cast<unsigned>(::getuid()),
                static_cast<unsigned long long>(fnv1a(folder.string())));
  return std::string(1, '\0') + name;
}

struct InstanceGuard::Impl {
  Fd lock;
  Fd listener;
  std::string name;
  guint source = 0;
  std::function<void(const std::vector<std::string>&, const std::string&)> on_second;

  static gboolean on_ready(gint fd, GIOCondition, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Fd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) return G_SOURCE_CONTINUE;
    // Only the same user may bring our window up.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 ||
        cred.uid != ::getuid()) {
      return G_SOURCE_CONTINUE;
    }
    timeval timeout{2, 0};
    setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxMessage) {
      const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      if (text.find('\n') != std::string::npos) break;
    }
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (message.is_object()) {
      if (message.contains("args") && message["args"].is_array()) {
        for (const auto& a : message["args"]) {
          if (a.is_string()) args.push_back(a.get<std::string>());
        }
      }
      if (message.contains("cwd") && message["cwd"].is_string())
        cwd = message["cwd"].get<std::string>();
    }
    send_all(client.get(), "ok\n");
    if (impl->on_second) impl->on_second(args, cwd);
    return G_SOURCE_CONTINUE;
  }
};

InstanceGuard::InstanceGuard() : impl_(std::make_unique<Impl>()) {}

InstanceGuard::~InstanceGuard() {
  if (impl_->source != 0) g_source_remove(impl_->source);
  if (impl_->listener.get() >= 0 && !impl_->name.empty() && impl_->name[0] != '\0')
    ::unlink(impl_->name.c_str());
}

std::unique_ptr<InstanceGuard> InstanceGuard::acquire(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& args,
                                                      Outcome* outcome) {
  const std::string name = instance_socket_name(folder);
  const std::string lock_path = (folder / util::kInstanceLockName).string();
  // A start that races a running instance's own start may find the lock
  // taken before the socket listens: retry the hand-over for a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < deadline) {
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
      guard->impl_->lock = std::move(lock);
      guard->impl_->name = name;
      // A socket file left by a run that was killed: the lock proves it is stale.
      if (name[0] != '\0') ::unlink(name.c_str());
      sockaddr_un addr{};
      socklen_t len = 0;
      Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (listener.get() >= 0 && fill_address(name, &addr, &len) &&
          ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
          ::listen(listener.get(), 8) == 0) {
        guard->impl_->listener = std::move(listener);
      }
      *outcome = Outcome::kFirst;
      return guard;
    }
    if (lock.get() < 0) {
      // No lock file can exist here (a read-only folder): run unguarded
      // rather than not at all.
      *outcome = Outcome::kFirst;
      return std::unique_ptr<InstanceGuard>(new InstanceGuard());
    }
    if (hand_over(name, args)) {
      *outcome = Outcome::kHandedOver;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *outcome = Outcome::kNoAnswer;
  return nullptr;
}

void InstanceGuard::watch(
    std::function<void(const std::vector<std::string>&, const std::string&)> on_second) {
  impl_->on_second = std::move(on_second);
  if (impl_->listener.get() >= 0 && impl_->source == 0) {
    impl_->source = g_unix_fd_add(impl_->listener.get(), G_IO_IN, &Impl::on_ready, impl_.get());
  }
}

}  // namespace platform::linux_os
