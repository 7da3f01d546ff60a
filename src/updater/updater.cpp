#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/program.h"
#include "platform/shell.h"
#include "updater/verify.h"
#include "util/clock.h"
#include "util/files/descriptors.h"
#include "util/files/temporaries.h"
#include "util/identity.h"
#include "util/paths.h"
#include "util/text.h"

namespace updater {
namespace {

using nlohmann::json;

using util::kVersion;
constexpr const char* kPublicKey = HL_UPDATE_KEY;
constexpr const char* kLabel = HL_UPDATE_LABEL;
constexpr size_t kManifestLimit = 1 << 20;
std::atomic<size_t> download_limit{kDownloadLimit};

std::mutex pending_mutex;
std::optional<PendingUpdate> PENDING;

std::mutex hooks_mutex;
Timing timing;
std::function<void()> before_start;

// One install at a time, and none after one has started: the program is quitting then.
std::mutex install_mutex;
bool install_started = false;

Timing timing_now() {
  std::lock_guard lock(hooks_mutex);
  return timing;
}

void emit(const json& payload) {
  try {
    platform::shell().emit("zq", payload);
  } catch (const std::exception&) {
    // An event no page can receive is lost; the check goes on.
  }
}

uint64_t now_unsigned() {
  const double now = util::now();
  if (!(now >= 0)) return 0;  // negative or not a number
  if (now >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(now);
}

using Fd = util::UniqueFd;

// The installer as it arrives: written under a temporary name while its
// digest is taken, and given its final name only once that digest matched. A
// second check running at the same time writes its own file, and a
// half-written or unverified installer never has the final name; one that a
// download cut short left behind goes with the next download.
class InstallerFile {
 public:
  explicit InstallerFile(const std::string& path) : path_(path) {
    util::temporaries_clean(path_);
    if (auto made = util::create_temporary(path_)) temp_ = std::move(*made);  // mode 0600
  }
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  bool open() const { return temp_.fd.valid(); }
  bool add(std::string_view piece) {
    hash_.add(piece);
    return util::write_all(temp_.fd.get(), piece) == 0;
  }
  std::string digest() { return hash_.hex(); }
  // Makes it a program of the user's only and gives it its final name.
  bool keep() {
    return ::fchmod(temp_.fd.get(), 0700) == 0 &&
           util::commit_temporary(std::move(temp_), path_).ok();
  }

 private:
  std::filesystem::path path_;
  util::Temporary temp_;
  Sha256 hash_;
};

// Whether the pending installer is still where it was left (the user or a
// cleaner may have removed the cache folder).
bool still_there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the open file to its end; the digits, or nothing when reading failed.
std::optional<std::string> sha256_fd(int fd) {
  Sha256 hash;
  std::string buffer(1 << 20, '\0');
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return hash.hex();
}

}  // namespace

std::string manifest_url() {
  const char* env = std::getenv("ZQX_UPDATE_URL");
  if (env != nullptr && util::utf8_valid(env)) return env;
  return HL_UPDATE_MANIFEST_URL;
}

std::optional<std::string> installer_dir() {
  const std::string dir = (util::cache_dir() / "updates").native();
  if (!util::dirs_make_private(dir)) return std::nullopt;
  // Only a real folder of ours that nobody else may enter will do.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return dir;
}

std::string update_check(const Client& client) {
  {
    std::lock_guard lock(pending_mutex);
    // An installer removed since (a cleaned cache) is downloaded again.
    if (PENDING && still_there(PENDING->path)) return "ready";
    PENDING.reset();
  }
  const Timing limits = timing_now();
  const std::string address = manifest_url() + "?t=" + std::to_string(now_unsigned());
  // Only the installer must come over HTTPS: the manifest is signed.
  Request manifest_request;
  manifest_request.url = address;
  manifest_request.max_bytes = kManifestLimit;
  manifest_request.https_only = false;
  manifest_request.deadline_secs = limits.manifest_secs;
  manifest_request.slow_bytes = limits.slow_bytes;
  manifest_request.slow_secs = limits.slow_secs;
  const auto fetched = http_get(client, manifest_request);
  if (!fetched) return "error";
  const json doc = json::parse(fetched->body, nullptr, false);
  if (doc.is_discarded()) return "error";
  const Manifest m = manifest_read(doc);

  if (!version_newer(version_parse(m.version), version_parse(kVersion))) return "latest";
  if (!m.url.starts_with("https://")) return "error";
  if (!signature_valid(kPublicKey, m.sig, signed_message(kLabel, m))) return "error";

  emit({{"type", "update"}, {"state", "downloading"}, {"version", m.version}, {"pct", 0}});
  const auto dir = installer_dir();
  if (!dir) return "error";
  const std::string path = *dir + "/Hourloom-setup-" + util::filename_safe(m.version) + ".exe";
  InstallerFile file(path);
  if (!file.open()) return "error";
  // Straight to the file, digest taken on the way: an installer is never held in memory.
  Request installer_request;
  installer_request.url = m.url;
  installer_request.max_bytes = download_limit.load();
  installer_request.deadline_secs = limits.installer_secs;
  installer_request.slow_bytes = limits.slow_bytes;
  installer_request.slow_secs = limits.slow_secs;
  installer_request.sink = [&file](std::string_view piece) { return file.add(piece); };
  const auto download = http_get(client, installer_request);
  if (!download || download->status < 200 || download->status > 299) return "error";
  if (file.digest() != m.sha256) {
    emit({{"type", "update"}, {"state", "error"}});
    return "error";
  }
  if (!file.keep()) return "error";
  {
    std::lock_guard lock(pending_mutex);
    PENDING = PendingUpdate{path, m.version, m.sha256};
  }
  emit({{"type", "update"}, {"state", "ready"}, {"version", m.version}, {"notes", m.notes}});

  // An automatic install leaves a running period open; the next start closes it.
  if (std::getenv("ZQX_AUTOUPDATE") != nullptr && update_install().ok()) platform::shell().exit(0);
  return "ready";
}

std::optional<std::string> update_ready() {
  std::lock_guard lock(pending_mutex);
  if (!PENDING) return std::nullopt;
  return PENDING->version;
}

util::Result<void> update_install() {
  std::lock_guard install_lock(install_mutex);
  if (install_started) return {};
  std::optional<PendingUpdate> pending;
  {
    std::lock_guard lock(pending_mutex);
    pending = PENDING;
  }
  if (!pending) return util::Error{"No update is ready."};
  // One descriptor is hashed and then run: a file put in the installer's place
  // after the check is never what starts.
  Fd file(::open(pending->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    {
      std::lock_guard lock(pending_mutex);
      if (PENDING && PENDING->path == pending->path)
        PENDING.reset();  // the next check downloads it again
    }
    return util::Error{
        "The downloaded update is no longer there. Check for updates to download it again."};
  }
  if (sha256_fd(file.get()) != pending->sha256) {
    return util::Error{"The downloaded update has changed since it was checked."};
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(hooks_mutex);
    hook = before_start;
  }
  if (hook) hook();
  if (auto started = platform::program_start(file.get(), pending->path, {"/S"}); !started)
    return started;
  install_started = true;
  return {};
}

// The install's lock before the pending slot's, in the order update_install takes them.
void pending_clear() {
  std::lock_guard install_lock(install_mutex);
  install_started = false;
  std::lock_guard lock(pending_mutex);
  PENDING.reset();
}

void download_limit_set(size_t bytes) {
  download_limit.store(bytes);
}

void timing_set(const Timing& value) {
  std::lock_guard lock(hooks_mutex);
  timing = value;
}

void before_start_set(std::function<void()> hook) {
  std::lock_guard lock(hooks_mutex);
  before_start = std::move(hook);
}

}  // namespace updater
