// Keeps the program current: fetches the signed manifest, downloads and checks
// the installer, keeps it as the pending update, and starts it on request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "updater/http.h"
#include "util/result.h"

namespace updater {

// The downloaded and verified installer waiting to run.
struct PendingUpdate {
  std::string path;
  std::string version;
  std::string sha256;  // checked again right before the installer starts
};

// One check: "ready" (an update is pending, possibly from before), "latest"
// or "error". Sends the "update" page events as it goes. Runs on the caller's
// thread and waits for the network.
std::string update_check(const Client& client);

// The version of the pending update, if any.
std::optional<std::string> update_ready();

// Starts the pending installer with "/S" and returns at once; the caller quits.
// Fails with "No update is ready." or the system's text for the failed start.
util::Result<bool> update_install();

// The manifest address: ZQX_UPDATE_URL when set to valid UTF-8, else the built-in one.
std::string manifest_url();

// Where verified installers are kept: a folder of this user's only (mode 0700)
// under the system's temporary folder. Nothing when it cannot be made, or when
// what is there is not such a folder.
std::optional<std::string> installer_dir();

// The most an installer download may bring.
inline constexpr size_t kDownloadLimit = size_t{512} << 20;

// Test hooks: empty the pending slot; change the download limit (kDownloadLimit).
void pending_clear();
void download_limit_set(size_t bytes);

}  // namespace updater
