/*
 * TempDir makes a unique folder with mkdtemp and removes it whole on destruction, ignoring errors.
 * FreshStore puts the environment into a TempDir of its own, reopens the shared connection and
 * resets the settings. Its destructor body swaps the connection to memory before root_ is
 * destroyed and its folder removed. ScopedTz sets TZ and puts back the earlier value or absence.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "db/connection.h"
#include "util/settings/settings.h"

namespace testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the string's own buffer is written.
  std::string pattern = (fs::temp_directory_path() / "hourloom-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Members start in declaration order, so root_ exists before data_ is built from its path.
FreshStore::FreshStore() : data_(root_.path() / "data"), system_(&platform::fake::install()) {
  setenv("ZQX_DATA", data_.c_str(), 1);
  setenv("HOME", (root_.path() / "home").c_str(), 1);
  // Unset, so no value from the outer environment stays in them.
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  // Reopened only after the variables are set, so the reopen sees the new ZQX_DATA.
  db::connection_reopen();
  util::settings_reset();
}

FreshStore::~FreshStore() {
  // Leave no connection open on a folder that is about to be removed.
  db::CONNECTION.swap_in_memory();
}

ScopedTz::ScopedTz(const std::string& tz) {
  const char* old = getenv("TZ");
  // Kept apart from previous_, so an unset TZ is unset again rather than set to an empty string.
  had_previous_ = old != nullptr;
  if (had_previous_) previous_ = old;
  setenv("TZ", tz.c_str(), 1);
  // tzset makes the C time functions read the new TZ.
  tzset();
}

ScopedTz::~ScopedTz() {
  if (had_previous_) {
    setenv("TZ", previous_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_text(const fs::path& path, const std::string& text) {
  // Parent folders are made first, so a path several levels deep can be written.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testing_support
