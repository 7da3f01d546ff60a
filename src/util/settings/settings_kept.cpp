#include "util/settings/settings_kept.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "util/files/chosen_read.h"
#include "util/files/whole_file.h"
#include "util/settings/settings.h"

namespace util::settings_detail {
namespace fs = std::filesystem;

std::optional<std::string> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

namespace {

// A copy kept by an earlier start, read through the opener that refuses the
// live files: its name was not made by this run and may be a link to
// tracker.db, whose locks a descriptor opened and closed here would drop.
std::optional<std::string> kept_bytes(const fs::path& path) {
  auto fd = open_chosen_for_reading(path);
  if (!fd) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<fs::path> keep_unreadable(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  std::string stamp = "unknown";
  const auto written = fs::last_write_time(file, ec);
  if (!ec) {
    const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const time_t secs =
        static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    tm local{};
    char text[32] = {};
    if (localtime_r(&secs, &local) != nullptr &&
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) > 0) {
      stamp = text;
    }
  }
  const std::string base = (file.parent_path() / ("settings.json.bad-" + stamp)).string();
  const auto name_of = [&](unsigned n) {
    return n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n + 1));
  };
  const auto kept_before = [&](const fs::path& there) { return kept_bytes(there) == bytes; };
  return write_new_file_first_free(name_of, 100, bytes, "settings.json", kept_before);
}

Result<void> keep_before_replacing(const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target, ec)) return {};
  const auto old = file_bytes(target);
  if (!old || settings_parse(*old).ok()) return {};
  if (auto kept = keep_unreadable(target, *old); !kept) return Error{kept.error()};
  return {};
}

}  // namespace util::settings_detail
