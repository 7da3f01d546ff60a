// One running instance per user and data folder, without D-Bus: an exclusive
// lock on a file in the data folder, and a Unix socket beside it on which the
// running instance hears that a second start happened.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::linux_os {

class InstanceGuard {
 public:
  enum class Outcome { kFirst, kHandedOver, kNoAnswer };

  // Takes the lock, or hands this start over to the instance holding it.
  // On kFirst the socket is listening (its connections wait until watch()).
  static std::unique_ptr<InstanceGuard> acquire(const std::filesystem::path& folder,
                                                const std::vector<std::string>& args, Outcome* outcome);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Hears later starts on the GLib main loop: the callback gets their
  // arguments and working folder. Only starts by the same user are heard.
  void watch(std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second);

  struct Impl;

 private:
  InstanceGuard();
  std::unique_ptr<Impl> impl_;
};

// The socket address for a folder: the file beside the lock when its path
// fits a socket address, else an abstract name derived from the path.
std::string instance_socket_name(const std::filesystem::path& folder);

}  // namespace platform::linux_os
