// Which files on disk are screenshots of ours, and removing screenshots (rows
// and files). Rows can name any path (a restored backup, a changed screenshots
// folder), so a file is read or deleted only when it looks like one we wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shots {

// A file name the capture writes: {HH-MM-SS}-m{n}.jpg|zqs or {HH-MM-SS}-m{n}-{j}.jpg|zqs.
bool shot_name_ours(std::string_view file_name);

// A day folder name: {YYYY-MM-DD}.
bool day_name_ours(std::string_view folder_name);

// The path is a regular file (not a symbolic link) with a screenshot's name
// inside a folder named like a date.
bool shot_file_ours(const std::filesystem::path& path);

// Deletes the file when it looks like ours; true when it was deleted.
bool shot_file_delete(const std::filesystem::path& path);

// The whole file when it looks like ours and can be read; nothing otherwise.
// Opened without following a symbolic link at the last step.
std::optional<std::string> shot_file_read(const std::filesystem::path& path);

// For every id, in order: deletes the file its row names (when it looks like
// ours) and the row. Missing rows and files and every failure are passed over.
void shot_remove(const std::vector<int64_t>& ids);

}  // namespace shots
