// Test helpers: temporary folders, a fresh data store per test, a fixed time zone.
#pragma once

#include <filesystem>
#include <string>

#include "platform/fake/fake_system.h"

namespace testing_support {

// A folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points ZQX_DATA and HOME at a new empty folder, reopens the shared database
// there and reloads the settings. Lives as long as the test.
class FreshStore {
 public:
  FreshStore();
  ~FreshStore();
  const std::filesystem::path& data() const { return data_; }
  platform::fake::FakeSystem& system() { return *system_; }

 private:
  TempDir root_;
  std::filesystem::path data_;
  platform::fake::FakeSystem* system_;
};

// Sets TZ for the life of the object and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& tz);
  ~ScopedTz();

 private:
  std::string previous_;
  bool had_previous_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace testing_support
