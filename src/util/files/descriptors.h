// Descriptors and the plain steps every file writer and reader here takes:
// one owner per descriptor, whole writes, the one wording of a failure, and
// folders opened and synced.
#pragma once

#include <sys/stat.h>

#include <filesystem>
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

// "<path>: <the system's reason>", the one wording of a failed file operation.
Error file_error(const std::filesystem::path& path, int error);

// Fsyncs the folder, so that a rename or removal in it survives a crash.
void folder_sync(const std::filesystem::path& folder);

// Whether two stats are of the same file.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder a file's path names, "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& target);

// Opens a folder to work through (an empty path: the working folder).
UniqueFd open_folder(const std::filesystem::path& folder);

// Opens a new file in the open folder: never through a link, never an
// existing file. The descriptor, or -1 with errno.
int open_new(int folder, const char* name, unsigned mode, int access);

}  // namespace util
