// Writing a file whole: a private temporary beside the target, synced, then
// renamed over it, so a reader sees the old bytes or the new, never a part.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/result.h"

namespace util {

struct ReplaceOptions {
  unsigned mode = 0600;  // private unless the caller says the data is not
  bool sync_dir = true;  // fsync the folder so the rename itself survives a crash
  bool chosen = false;   // a place the user chose: see create_chosen_temporary
};

// Writes `bytes` to a new synced file (never over an existing file nor
// through a link; removed again when the write fails) under the first of
// name_of(0), name_of(1), ... (fewer than `tries`) that no file has taken; a
// taken name whose file `already_there` accepts (a copy of the same bytes
// made before, say) is the answer as it stands. The path; on failure the
// system's reason, naming `named` (what the caller's user knows the file as).
Result<std::filesystem::path> write_new_file_first_free(
    const std::function<std::filesystem::path(unsigned)>& name_of, unsigned tries, std::string_view bytes,
    const std::filesystem::path& named, const std::function<bool(const std::filesystem::path&)>& already_there = {},
    unsigned mode = 0600);

// Renames `from` over `to`, then syncs the folder when asked; removes `from`
// on failure. Errors name `to`.
Result<void> install_file(const std::filesystem::path& from, const std::filesystem::path& to, bool sync_dir = true);

// Replaces `target` with `bytes` through a temporary beside it (a chosen
// temporary when the options say the user chose the target).
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, ReplaceOptions options = {});

}  // namespace util
