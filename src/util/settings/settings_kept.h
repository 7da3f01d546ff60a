// Keeping a settings file the program could not read: it may hold the
// user's keys (the vault among them), so it is copied beside itself before
// anything replaces it. For the settings' own files only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace util::settings_detail {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> file_bytes(const std::filesystem::path& path);

// Copies `bytes`, read from `file`, beside it as "settings.json.bad-" and its
// modification time (local, to the second), with "-2", "-3", ... when that
// name is taken. No copy is ever overwritten; the same bytes kept before
// under that name (at start, then at the save) are not copied again. The
// copy's path; on failure the reason its last write failed.
Result<std::filesystem::path> keep_unreadable(const std::filesystem::path& file,
                                              const std::string& bytes);

// Before `target` is replaced: an unreadable file there is kept (see
// keep_unreadable); when it cannot be kept, the error, and it must stay.
Result<void> keep_before_replacing(const std::filesystem::path& target);

}  // namespace util::settings_detail
