// Which files on disk are screenshots of ours, and removing screenshots (rows
// and files). Rows can name any path (a restored backup, a changed screenshots
// folder), so a file is read or deleted only when it looks like one we wrote
// and lies in a day folder of the configured screenshots folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shots/image.h"
#include "shots/jpeg.h"
#include "util/descriptors.h"
#include "util/result.h"

namespace shots {

// A file name the capture writes: {HH-MM-SS}-m{n}.jpg|zqs or {HH-MM-SS}-m{n}-{j}.jpg|zqs.
bool shot_name_ours(std::string_view file_name);

// A day folder name: {YYYY-MM-DD}.
bool day_name_ours(std::string_view folder_name);

// The path is a regular file (not a symbolic link) with a screenshot's name
// inside a folder named like a date, and that day folder is a folder (not a
// symbolic link) right inside `folder`, the configured screenshots folder;
// both are compared resolved. A relative or empty `folder` holds nothing.
bool shot_file_ours(const std::filesystem::path& path, const std::filesystem::path& folder);

// What a delete of a screenshot's file found: a file of ours, which is gone
// now, or none (gone already, or never ours).
enum class ShotFileDelete { deleted, none_of_ours };

// Deletes the file when it is ours in `folder`; the path with the system's
// reason when one is there and could not be deleted.
[[nodiscard]] util::Result<ShotFileDelete> shot_file_delete(const std::filesystem::path& path,
                                                            const std::filesystem::path& folder);

// The largest file the capture writes, and some room: its largest picture as
// a JPEG at any quality, sealed (64 bytes more). A file under a screenshot's
// name beyond it is none of ours, and is never read.
constexpr uint64_t kShotFileMax = jpeg_size_bound(uint64_t{kShotWidthMax} * kShotHeightMax) + 64;

// A stored screenshot opened for reading, at its start.
struct ShotFile {
  util::UniqueFd fd;
  bool sealed = false;  // begins with the sealed file's magic, else with a JPEG's
};

// The file when it is ours in `folder`, no larger than kShotFileMax, and
// begins as a JPEG or a sealed file does; nothing otherwise, with no more
// than its first bytes read. No symbolic link is followed below `folder`.
std::optional<ShotFile> shot_file_open(const std::filesystem::path& path,
                                       const std::filesystem::path& folder);

// Reads the opened file to its end in pieces, handing each to `piece`:
// "gone" when a read fails or the file grows past kShotFileMax, or the
// first failure `piece` answers (nothing is read after it).
[[nodiscard]] util::Result<void> shot_file_pieces(
    const ShotFile& file, const std::function<util::Result<void>(std::string_view)>& piece);

// The rest of the opened file, as shot_file_pieces reads it.
util::Result<std::string> shot_file_whole(const ShotFile& file);

// The whole file as shot_file_open and shot_file_pieces take it; nothing
// when either refuses.
std::optional<std::string> shot_file_read(const std::filesystem::path& path, const std::filesystem::path& folder);

// For every id, in order: deletes the file its row names (when it is ours in
// `folder`) and the row. A row whose file of ours could not be deleted stays,
// so that the file is still listed, counted and tried again. Missing rows and
// files are passed over; the others still go after a failure, and the first
// failure is the answer.
[[nodiscard]] util::Result<void> shot_remove(const std::vector<int64_t>& ids, const std::filesystem::path& folder);

}  // namespace shots
