/*
 * Keeps the command-line arguments behind a mutex. Each reader gets its own copy, so a later set
 * never changes a list already returned.
 */
#include "app/process.h"

#include <algorithm>
#include <mutex>

namespace app {
namespace {

std::mutex& args_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& args_store() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void process_args_set(std::vector<std::string> args) {
  std::lock_guard lock(args_mutex());
  args_store() = std::move(args);
}

std::vector<std::string> process_args() {
  std::lock_guard lock(args_mutex());
  return args_store();
}

bool autostarted() {
  const auto args = process_args();
  // Only an exact match counts: "--autostart=1" does not.
  return std::find(args.begin(), args.end(), "--autostart") != args.end();
}

}  // namespace app
