#include "shots/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/query.h"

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

bool shot_file_ours(const std::filesystem::path& path) {
  if (!shot_name_ours(path.filename().native())) return false;
  if (!day_name_ours(path.parent_path().filename().native())) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool shot_file_delete(const std::filesystem::path& path) {
  // unlink never follows a link, so a path swapped for one after the test
  // loses only the link.
  return shot_file_ours(path) && unlink(path.c_str()) == 0;
}

std::optional<std::string> shot_file_read(const std::filesystem::path& path) {
  if (!shot_name_ours(path.filename().native()) || !day_name_ours(path.parent_path().filename().native())) {
    return std::nullopt;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        data.clear();
        break;
      }
      if (n == 0) {
        bytes = std::move(data);
        break;
      }
      data.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return bytes;
}

void shot_remove(const std::vector<int64_t>& ids) {
  for (const int64_t id : ids) {
    const auto rows = db::query_json("SELECT path FROM screenshots WHERE id = ?1", {id});
    if (!rows.empty()) {
      const auto& path = rows[0]["path"];
      if (path.is_string()) (void)shot_file_delete(path.get<std::string>());
    }
    (void)db::execute("DELETE FROM screenshots WHERE id = ?1", {id});
  }
}

}  // namespace shots
