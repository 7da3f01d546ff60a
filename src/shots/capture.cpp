#include "shots/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>

#include "db/query.h"
#include "db/writes.h"
#include "shots/image.h"
#include "shots/jpeg.h"
#include "shots/vault.h"
#include "util/clock.h"
#include "util/fail_points.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/settings.h"

namespace shots {
namespace {

namespace fs = std::filesystem;

// Creates the folder and its missing parents, readable by the user alone.
bool folder_make(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The picture is written whole and synced under a temporary name, and only
// then linked under the first free name {time}-m{n}.{ext}, then -1, -2, ...
// (a link never replaces a file, so two captures in the same second never
// share one). A write that fails or is cut short leaves no file under a
// screenshot's name: only a temporary, which the next capture in that folder
// removes. The temporary's own name goes when it is dropped.
util::Result<util::Temporary> file_written(const fs::path& first_name, const std::string& data) {
  auto temp = util::create_chosen_temporary(first_name, 0600);
  if (!temp) return temp;
  if (auto written = util::write_temporary(*temp, data); !written)
    return util::Error{written.error()};
  if (auto synced = util::sync_temporary(*temp); !synced) return util::Error{synced.error()};
  return temp;
}

std::optional<fs::path> link_first_free(const util::Temporary& temp,
                                        const std::function<fs::path(unsigned)>& name_of) {
  for (unsigned j = 0; j < 100000; ++j) {
    const fs::path path = name_of(j);
    if (util::sys::link(temp.path.c_str(), path.c_str()) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::string local_text(int64_t t, const char* format) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (localtime_r(&tt, &tm) == nullptr) return {};
  char buf[32];
  const size_t n = strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

bool monitor_order(const platform::MonitorRect& a, const platform::MonitorRect& b) {
  if (a.primary != b.primary) return a.primary;
  if (a.left != b.left) return a.left < b.left;
  return a.top < b.top;
}

CaptureResult shot_capture(const util::Settings& settings) {
  CaptureResult result;
  std::vector<platform::MonitorRect> monitors = platform::system().monitors();
  std::stable_sort(monitors.begin(), monitors.end(), monitor_order);
  const size_t visit = settings.shots_all_monitors ? monitors.size() : std::min<size_t>(monitors.size(), 1);

  const int64_t ts = util::now_secs();
  const std::string day = local_text(ts, "%Y-%m-%d");
  const std::string time = local_text(ts, "%H-%M-%S");
  // An empty folder setting would put screenshots wherever the program was started.
  if (settings.shots_folder.empty() || day.empty() || time.empty()) return result;
  const fs::path folder = fs::path(settings.shots_folder) / day;
  if (!folder_make(folder)) return result;

  const bool seal = settings.shots_encrypt;
  const bool blurred = settings.shots_blur;
  if (seal && settings.vault_pub.empty()) {
    // Encryption asked for without a privacy password: no plain pictures in its place.
    result.vault_missing = visit > 0;
    return result;
  }

  for (size_t i = 0; i < visit; ++i) {
    const platform::MonitorRect& m = monitors[i];
    const unsigned n = static_cast<unsigned>(i + 1);
    if (m.width <= 0 || m.height <= 0) continue;
    // The picture is scaled where the capture lends it: a full screen is never copied.
    RgbImage image;
    const bool taken = platform::system().capture_with(m, [&](const platform::FrameView& f) {
      if (f.width != m.width || f.height != m.height || f.bgrx == nullptr ||
          f.row_bytes < static_cast<size_t>(f.width) * 4) {
        return;
      }
      const auto [w, h] = capped_size(f.width, f.height);
      image = rgb_resized_from_bgrx(f.width, f.height, f.row_bytes, f.bgrx, w, h);
    });
    if (!taken || image.width < 1) continue;
    if (blurred) image = blur(image);
    auto jpeg = jpeg_encode(image, settings.shots_quality);
    if (!jpeg) continue;
    std::string data;
    if (seal) {
      auto sealed = shot_seal(*jpeg, settings.vault_pub);
      if (!sealed) {
        result.vault_missing = true;
        continue;
      }
      data = std::move(*sealed);
    } else {
      data = std::move(*jpeg);
    }
    const std::string ext = seal ? "zqs" : "jpg";
    const auto name_of = [&](unsigned j) {
      std::string name = time + "-m" + std::to_string(n);
      if (j > 0) name += "-" + std::to_string(j);
      return folder / (name + "." + ext);
    };
    auto temp = file_written(name_of(0), data);
    if (!temp) continue;
    std::unique_lock<std::mutex> sealing;
    if (seal) {
      sealing = seal_lock();
      // A password reset since the snapshot was taken has already removed
      // what was sealed to the old key: this file would never open again.
      if (util::settings_get().vault_pub != settings.vault_pub) continue;
    }
    const auto path = link_first_free(*temp, name_of);
    if (!path) continue;
    const auto row = db::insert(
        db::writes::kShotAdd,
        {ts, util::path_text(*path), static_cast<int64_t>(n), seal, blurred, static_cast<int64_t>(data.size())});
    if (!row.ok()) {
      // A file without a row would escape retention, Delete and a password reset.
      unlink(path->c_str());
      continue;
    }
    ++result.count;
  }
  return result;
}

}  // namespace shots
