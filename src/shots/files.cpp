#include "shots/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "crypto/crypto.h"
#include "db/query.h"
#include "db/writes.h"
#include "util/chosen_read.h"
#include "util/live_files.h"

namespace shots {
namespace {

// Consumes exactly n digits.
bool digits(std::string_view& s, size_t n) {
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  s.remove_prefix(n);
  return true;
}

// Consumes one or more digits.
bool some_digits(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  s.remove_prefix(n);
  return true;
}

bool literal(std::string_view& s, std::string_view text) {
  if (s.substr(0, text.size()) != text) return false;
  s.remove_prefix(text.size());
  return true;
}

}  // namespace

bool shot_name_ours(std::string_view s) {
  if (!(digits(s, 2) && literal(s, "-") && digits(s, 2) && literal(s, "-") && digits(s, 2) && literal(s, "-m") &&
        some_digits(s))) {
    return false;
  }
  if (literal(s, "-") && !some_digits(s)) return false;
  return s == ".jpg" || s == ".zqs";
}

bool day_name_ours(std::string_view s) {
  return digits(s, 4) && literal(s, "-") && digits(s, 2) && literal(s, "-") && digits(s, 2) && s.empty();
}

namespace {

using util::UniqueFd;

// How every JPEG begins: the start-of-image marker and the next marker's lead byte.
constexpr std::string_view kJpegMagic = "\xFF\xD8\xFF";

// The day folder of a screenshot path, opened through the resolved screenshots
// folder without following a link, when the path names a screenshot in it.
// Names alone would let a row (from a restored backup, say) point at any file
// of the user's named like a screenshot.
UniqueFd day_folder_open(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (!shot_name_ours(path.filename().native())) return UniqueFd();
  const std::filesystem::path day = path.parent_path().filename();
  if (!day_name_ours(day.native())) return UniqueFd();
  if (!folder.is_absolute() || !path.is_absolute()) return UniqueFd();
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec) return UniqueFd();
  const std::filesystem::path base = std::filesystem::canonical(path.parent_path().parent_path(), ec);
  if (ec || base != root) return UniqueFd();
  const UniqueFd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return UniqueFd();
  return UniqueFd(
      openat(root_fd.get(), day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A regular file, and none of the program's live files under a screenshot's
// name (a hard link of tracker.db): deleting that name would take a name of
// the user's database away.
bool regular_in(const UniqueFd& day, const std::filesystem::path& path) {
  struct stat st {};
  return fstatat(day.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && !util::is_live_file(st);
}

}  // namespace

bool shot_file_ours(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const UniqueFd day = day_folder_open(path, folder);
  return day.valid() && regular_in(day, path);
}

util::Result<ShotFileDelete> shot_file_delete(const std::filesystem::path& path,
                                              const std::filesystem::path& folder) {
  // unlinkat never follows a link, so a file swapped for one after the test
  // loses only the link.
  const UniqueFd day = day_folder_open(path, folder);
  if (!day.valid() || !regular_in(day, path)) return ShotFileDelete::none_of_ours;
  if (unlinkat(day.get(), path.filename().c_str(), 0) == 0) return ShotFileDelete::deleted;
  if (errno == ENOENT) return ShotFileDelete::none_of_ours;  // gone meanwhile
  return util::Error{util::file_error(path, errno).text};
}

std::optional<ShotFile> shot_file_open(const std::filesystem::path& path,
                                       const std::filesystem::path& folder) {
  const UniqueFd day = day_folder_open(path, folder);
  if (!day.valid()) return std::nullopt;
  // Through the opener that refuses the live files: closing a descriptor of
  // tracker.db, under any name, drops the database's locks.
  auto opened = util::open_chosen_for_reading_at(day.get(), path.filename().string(), path);
  if (!opened) return std::nullopt;
  struct stat st {};
  if (fstat(opened->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > kShotFileMax) return std::nullopt;
  // The magic is read where it lies, so that the reading proper starts at the beginning.
  char head[4];
  const ssize_t n = pread(opened->get(), head, sizeof head, 0);
  if (n < 0) return std::nullopt;
  const std::string_view begins(head, static_cast<size_t>(n));
  ShotFile file;
  file.sealed = begins.starts_with(crypto::kShotMagic);
  if (!file.sealed && !begins.starts_with(kJpegMagic)) return std::nullopt;
  file.fd = std::move(*opened);
  return file;
}

util::Result<void> shot_file_pieces(
    const ShotFile& file, const std::function<util::Result<void>(std::string_view)>& piece) {
  char buf[1 << 16];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(file.fd.get(), buf, sizeof buf);
    if (n < 0) return util::Error{"gone"};
    if (n == 0) return {};
    total += static_cast<uint64_t>(n);
    // Grown since it was opened: no longer a file the capture could have written.
    if (total > kShotFileMax) return util::Error{"gone"};
    if (auto taken = piece(std::string_view(buf, static_cast<size_t>(n))); !taken) return taken;
  }
}

util::Result<std::string> shot_file_whole(const ShotFile& file) {
  struct stat st {};
  if (fstat(file.fd.get(), &st) != 0) return util::Error{"gone"};
  std::string data;
  data.reserve(static_cast<size_t>(
      std::min<uint64_t>(static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)), kShotFileMax)));
  auto read = shot_file_pieces(file, [&](std::string_view piece) -> util::Result<void> {
    data.append(piece);
    return {};
  });
  if (!read) return util::Error{read.error()};
  return data;
}

std::optional<std::string> shot_file_read(const std::filesystem::path& path,
                                          const std::filesystem::path& folder) {
  const auto file = shot_file_open(path, folder);
  if (!file) return std::nullopt;
  auto data = shot_file_whole(*file);
  if (!data) return std::nullopt;
  return std::move(*data);
}

util::Result<void> shot_remove(const std::vector<int64_t>& ids, const std::filesystem::path& folder) {
  util::Result<void> outcome;
  const auto failed = [&](const std::string& error) {
    if (outcome) outcome = util::Error{error};
  };
  for (const int64_t id : ids) {
    const auto rows = db::query_json("SELECT path FROM screenshots WHERE id = ?1", {id});
    if (!rows.empty()) {
      const auto& path = rows[0]["path"];
      if (path.is_string()) {
        if (auto deleted = shot_file_delete(path.get<std::string>(), folder); !deleted) {
          failed(deleted.error());
          continue;
        }
      }
    }
    if (auto removed = db::execute(db::writes::kShotDelete, {id}); !removed) failed(removed.error());
  }
  return outcome;
}

}  // namespace shots
