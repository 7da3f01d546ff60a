#include "util/files/live_files.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "util/files/descriptors.h"
#include "util/paths.h"

namespace util {
namespace {

namespace fs = std::filesystem;

struct LiveFiles {
  std::mutex mutex;
  std::vector<std::string> names;
};

LiveFiles& live_files() {
  static LiveFiles files;
  return files;
}

std::vector<std::string> live_names() {
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  return files.names;
}

}  // namespace

// Each live file is looked up by its name in the data folder, never opened;
// a live name that is a link counts as the file it leads to, which SQLite
// opens.
bool is_live_file(const struct stat& file) {
  const fs::path data = data_dir();
  for (const std::string& live : live_names()) {
    struct stat live_st {};
    if (::stat((data / live).c_str(), &live_st) == 0 && same_file(live_st, file)) return true;
  }
  return false;
}

bool replaces_live_file(int folder, const std::string& name) {
  const fs::path data = data_dir();
  struct stat data_st {};
  if (::stat(data.c_str(), &data_st) != 0) return false;  // no data folder: no live file either
  struct stat folder_st {};
  if (::fstat(folder, &folder_st) != 0) return true;  // nothing to compare: refuse rather than guess
  const std::vector<std::string> names = live_names();
  if (same_file(folder_st, data_st) && std::find(names.begin(), names.end(), name) != names.end()) return true;
  struct stat target_st {};
  if (::fstatat(folder, name.c_str(), &target_st, 0) != 0) return false;
  return is_live_file(target_st);
}

bool is_data_folder(int folder) {
  struct stat folder_st {};
  struct stat data_st {};
  return ::fstat(folder, &folder_st) == 0 && ::stat(data_dir().c_str(), &data_st) == 0 &&
         same_file(folder_st, data_st);
}

void live_file_register(std::string_view name) {
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  if (std::find(files.names.begin(), files.names.end(), name) == files.names.end()) files.names.emplace_back(name);
}

void live_files_forget() {
  LiveFiles& files = live_files();
  std::lock_guard lock(files.mutex);
  files.names.clear();
}

}  // namespace util
