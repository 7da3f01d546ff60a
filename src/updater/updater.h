// Keeps the program current: fetches the signed manifest, downloads and checks
// the installer, keeps it as the pending update, and starts it on request.
#pragma once

#include <cstddef>
#include <functional>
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
// The installer file is opened once, hashed again through that descriptor and
// run from it. Reads the whole file: not for the window's thread.
// Fails with "No update is ready.", a text saying the file is gone or has
// changed, or the system's text for the failed start.
util::Result<void> update_install();

// The manifest address: ZQX_UPDATE_URL when set to valid UTF-8, else the built-in one.
std::string manifest_url();

// Where verified installers are kept: "updates" in the user's cache folder, a
// folder of this user's only (mode 0700). Not the temporary folder, which is
// often mounted without the right to run programs. Nothing when it cannot be
// made, or when what is there is not such a folder.
std::optional<std::string> installer_dir();

// Time limits of the two requests: an overall deadline each, and the speed
// under which a transfer is given up early.
struct Timing {
  long manifest_secs = 60;
  long installer_secs = 30 * 60;
  long slow_bytes = 1024;
  long slow_secs = 60;
};

// The most an installer download may bring.
inline constexpr size_t kDownloadLimit = size_t{512} << 20;

// Test hooks: empty the pending slot; change the download limit (kDownloadLimit);
// change the time limits; run something between the installer's last check
// and its start.
void pending_clear();
void download_limit_set(size_t bytes);
void timing_set(const Timing& timing);
void before_start_set(std::function<void()> hook);

}  // namespace updater
