// Writing a file whole: a private temporary beside the target, synced, then
// renamed over it, so a reader sees the old bytes or the new, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

// Owns one file descriptor; closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now; the errno of a failed close (a late write error), or 0.
  int close();

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and EINTR; the errno, or 0.
int write_all(int fd, std::string_view bytes);

struct ReplaceOptions {
  unsigned mode = 0600;  // private unless the caller says the data is not
  bool sync_dir = true;  // fsync the folder so the rename itself survives a crash
};

// A temporary created beside `target` (O_EXCL | O_NOFOLLOW, random name), for
// callers that stream into it before committing.
struct Temporary {
  std::filesystem::path path;
  UniqueFd fd;
};
Result<Temporary> create_temporary(const std::filesystem::path& target, unsigned mode = 0600);

// Syncs and closes the temporary, then renames it over `target` (and syncs the
// folder when asked). The temporary is removed on failure. Errors name `target`.
Result<void> commit_temporary(Temporary temp, const std::filesystem::path& target, bool sync_dir = true);

// Writes `bytes` to a synced temporary at `temp_path` (created, never followed
// through a link); removed on failure. The first half of `replace_file`, for
// callers that install the file in a separate step.
Result<void> write_new_file(const std::filesystem::path& temp_path, std::string_view bytes, unsigned mode = 0600);

// Renames `from` over `to`, then syncs the folder when asked; removes `from`
// on failure. Errors name `to`.
Result<void> install_file(const std::filesystem::path& from, const std::filesystem::path& to, bool sync_dir = true);

// Replaces `target` with `bytes` through a temporary beside it.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, ReplaceOptions options = {});

}  // namespace util
