// For the settings' tests: the files a data folder holds beside
// settings.json, and a writer's turn for a test's own steps.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace settings_testing {

// The settings' files in `data` (temporaries, second names and kept copies
// among them), with what each holds.
inline std::map<std::string, std::string> settings_files(const std::filesystem::path& data) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.find("settings") != std::string::npos)
      files[name] = testing_support::read_text(entry.path());
  }
  return files;
}

// The copies of unreadable files kept beside settings.json, by name.
inline std::map<std::string, std::string> kept_copies(const std::filesystem::path& data) {
  std::map<std::string, std::string> kept;
  for (const auto& [name, bytes] : settings_files(data)) {
    if (name.rfind("settings.json.bad", 0) == 0) kept[name] = bytes;
  }
  return kept;
}

// Runs `steps` in a writer's turn that keeps the record as it is; what they answered.
inline util::Result<void> in_turn(
    const std::function<util::Result<void>(util::SettingsTurn&)>& steps) {
  const auto done = util::settings_commit(
      [&](util::SettingsTurn& turn, const util::Settings& current) -> util::Result<util::Settings> {
        if (auto stepped = steps(turn); !stepped) return util::Error{stepped.error()};
        return current;
      });
  if (!done) return util::Error{done.error()};
  return {};
}

}  // namespace settings_testing
