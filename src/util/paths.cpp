/*
 * Works out the program's folders from environment variables, the XDG user-dirs file and the
 * password database, falling back to defaults under home. home_dir feeds every other lookup.
 * data_dir also creates its folder and narrows its mode, dialog_dir creates docs_dir, and
 * cache_dir and docs_dir only compute paths.
 */
#include "util/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "util/text.h"

namespace util {
namespace fs = std::filesystem;
namespace {

fs::path home_dir() {
  // An empty HOME counts as unset; when there is neither HOME nor a password entry, the root
  // folder is used.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

fs::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value also fails the '/' test, so callers fall back to their own defaults.
  if (value == nullptr || *value != '/') return {};  // the XDG rules ignore relative values
  return value;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs the way xdg-user-dir does:
// a quoted value that is either absolute or starts with $HOME.
fs::path xdg_documents(const fs::path& home) {
  fs::path config = absolute_env("XDG_CONFIG_HOME");
  if (config.empty()) config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    const size_t end = line.find('"', key.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(key.size(), end - key.size());
    // Example: "$HOME/Docs" gives home/Docs, while "$HOME" or "$HOME/" gives home itself. The
    // leading slashes are stripped because joining an absolute part would replace home.
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? home : home / rest;
    }
    // Other relative values are skipped and the next line is tried; no match returns an empty
    // path, and docs_dir then uses home/Documents.
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

fs::path data_dir() {
  fs::path dir;
  // ZQX_DATA is taken as it is, even when empty or relative, unlike the XDG variables.
  if (const char* env = std::getenv("ZQX_DATA"); env != nullptr) {
    dir = env;
  } else {
    fs::path base = absolute_env("XDG_DATA_HOME");
    if (base.empty()) base = home_dir() / ".local" / "share";
    dir = base / "Hourloom";
  }
  (void)dirs_make_private(dir);
  struct stat st {};
  // Only a folder owned by the effective user that has group or other bits is narrowed, and its
  // owner bits are kept: 0750 becomes 0700, and 0550 becomes 0500.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    (void)::chmod(dir.c_str(), st.st_mode & 0700);
  }
  return dir;
}

fs::path cache_dir() {
  fs::path base = absolute_env("XDG_CACHE_HOME");
  if (base.empty()) base = home_dir() / ".cache";
  return base / "Hourloom";
}

bool dirs_make_private(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // The root is skipped, and each later prefix is made in turn, so /a/b tries /a and then /a/b.
    if (prefix == prefix.root_path()) continue;
    // An existing folder may answer another error than EEXIST (a read-only mount): only the end result counts.
    (void)::mkdir(prefix.c_str(), 0700);
  }
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

fs::path docs_dir() {
  const fs::path home = home_dir();
  fs::path docs = xdg_documents(home);
  if (docs.empty()) docs = home / "Documents";
  return docs / "Hourloom";
}

fs::path dialog_dir() {
  const fs::path docs = docs_dir();
  std::error_code ec;
  fs::create_directories(docs, ec);
  // Falls back to home when the folder could not be made or the path is not a folder.
  if (fs::is_directory(docs, ec)) return docs;
  return home_dir();
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

bool path_usable(std::string_view text) { return !text.empty() && text.find('\0') == std::string_view::npos; }

}  // namespace util
