#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/program.h"
#include "platform/shell.h"
#include "updater/verify.h"
#include "util/clock.h"
#include "util/text.h"

namespace updater {
namespace {

using nlohmann::json;

constexpr const char* kVersion = "1.0.0";
constexpr const char* kPublicKey = HL_UPDATE_KEY;
constexpr const char* kLabel = HL_UPDATE_LABEL;
constexpr size_t kManifestLimit = 1 << 20;
std::atomic<size_t> download_limit{kDownloadLimit};

std::mutex pending_mutex;
std::optional<PendingUpdate> PENDING;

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

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the verified installer under a name of its own, makes it executable
// and only then gives it its final name: a second check running at the same
// time writes its own file, and a half-written installer never has that name.
std::optional<std::string> installer_save(const std::string& version, const std::string& bytes) {
  const auto dir = installer_dir();
  if (!dir) return std::nullopt;
  const std::string path = *dir + "/Hourloom-setup-" + util::filename_safe(version) + ".exe";
  std::string part = path + ".part-XXXXXX";
  const int fd = ::mkstemp(part.data());  // mode 0600
  if (fd < 0) return std::nullopt;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0 && ::fchmod(fd, 0700) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(part.c_str());
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> sha256_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return sha256_hex(bytes);
}

}  // namespace

std::string manifest_url() {
  const char* env = std::getenv("ZQX_UPDATE_URL");
  if (env != nullptr && util::utf8_valid(env)) return env;
  return HL_UPDATE_MANIFEST_URL;
}

std::optional<std::string> installer_dir() {
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  const std::string dir = (tmp / ("hourloom-update-" + std::to_string(::geteuid()))).native();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // The temporary folder is shared: only a real folder of ours that nobody else may enter will do.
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
    if (PENDING) return "ready";
  }
  const std::string address = manifest_url() + "?t=" + std::to_string(now_unsigned());
  // Only the installer must come over HTTPS: the manifest is signed.
  const auto fetched = http_get(client, {address, kManifestLimit, false});
  if (!fetched) return "error";
  const json doc = json::parse(fetched->body, nullptr, false);
  if (doc.is_discarded()) return "error";
  const Manifest m = manifest_read(doc);

  if (!version_newer(version_parse(m.version), version_parse(kVersion))) return "latest";
  if (!m.url.starts_with("https://")) return "error";
  if (!signature_valid(kPublicKey, m.sig, signed_message(kLabel, m))) return "error";

  emit({{"type", "update"}, {"state", "downloading"}, {"version", m.version}, {"pct", 0}});
  const auto download = http_get(client, {m.url, download_limit.load(), true});
  if (!download || download->status < 200 || download->status > 299) return "error";
  if (sha256_hex(download->body) != m.sha256) {
    emit({{"type", "update"}, {"state", "error"}});
    return "error";
  }
  const auto path = installer_save(m.version, download->body);
  if (!path) return "error";
  {
    std::lock_guard lock(pending_mutex);
    PENDING = PendingUpdate{*path, m.version, m.sha256};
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

util::Result<bool> update_install() {
  std::optional<PendingUpdate> pending;
  {
    std::lock_guard lock(pending_mutex);
    pending = PENDING;
  }
  if (!pending) return util::Error{"No update is ready."};
  // The file is checked once more: what runs is what was verified.
  if (sha256_file(pending->path) != pending->sha256) {
    return util::Error{"The downloaded update has changed since it was checked."};
  }
  if (auto failure = platform::program_start(pending->path, {"/S"})) return util::Error{*failure};
  return true;
}

void pending_clear() {
  std::lock_guard lock(pending_mutex);
  PENDING.reset();
}

void download_limit_set(size_t bytes) { download_limit.store(bytes); }

}  // namespace updater
