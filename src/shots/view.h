// Reading stored screenshots for the pages: the plain JPEG of a stored file
// (opened with the vault when sealed) and thumbnails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shots/files.h"
#include "util/result.h"

namespace shots {

// Whether the vault is unlocked now.
bool vault_unlocked();

// The JPEG bytes of a stored screenshot file: "gone" when it is not a file of
// ours in the screenshots folder `folder` or cannot be read, "locked" when it is sealed and the vault is locked,
// "bad_key" when the vault's key does not open it. The first four bytes decide
// whether a file is sealed.
util::Result<std::string> shot_bytes(const std::filesystem::path& path, const std::filesystem::path& folder);

// The JPEG inside an opened sealed file (read whole): "gone" when it cannot
// be read, "locked" or "bad_key" as shot_bytes answers.
util::Result<std::string> shot_unsealed(const ShotFile& file);

// A JPEG of at most 360 x 240 at quality 70, or nothing when the picture
// cannot be decoded (within the decode limit) or encoded.
std::optional<std::string> thumbnail_jpeg(std::string_view jpeg);

}  // namespace shots
