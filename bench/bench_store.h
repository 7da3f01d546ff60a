// A data folder of a benchmark run's own: ZQX_DATA and HOME point into a fresh
// folder under /tmp, the fake system stands in for the real one, and the
// database and the settings are opened anew there. The folder goes with it,
// after the database has let go of its files.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "db/connection.h"
#include "platform/fake/fake_system.h"
#include "util/settings/settings.h"

namespace bench {

struct Store {
  std::filesystem::path dir;
  platform::fake::FakeSystem* sys = nullptr;
  bool keep = false;  // leave the folder behind (to look at the database afterwards)

  explicit Store(const char* tz = "UTC") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hourloom-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    setenv("ZQX_DATA", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("TZ", tz, 1);
    tzset();
    sys = &platform::fake::install();
    db::connection_reopen();
    util::settings_reset();
  }
  ~Store() {
    db::CONNECTION.swap_in_memory();
    std::error_code ignored;
    if (!keep) std::filesystem::remove_all(dir, ignored);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
};

}  // namespace bench
