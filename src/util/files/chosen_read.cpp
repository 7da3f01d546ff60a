#include "util/files/chosen_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "util/files/live_files.h"
#include "util/paths.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// The one opener of files the program did not make in this run. The file
// itself is first held without being opened (O_PATH, whose close drops no
// lock): from there on the name may be re-pointed, this descriptor keeps to
// the file it found, and its identity is compared with the live files'.
// Opening the descriptor's own entry in /proc then reopens that same file.
Result<UniqueFd> open_chosen(int folder, const char* name, int no_follow, const fs::path& named) {
  UniqueFd held(::openat(folder, name, O_PATH | O_CLOEXEC | no_follow));
  if (!held.valid()) return file_error(named, errno);
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return file_error(named, errno);
  if (S_ISLNK(st.st_mode)) return file_error(named, ELOOP);
  if (is_live_file(st)) return Error{kLiveFileError};
  const std::string self = "/proc/self/fd/" + std::to_string(held.get());
  UniqueFd fd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return file_error(named, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return file_error(named, errno);
  if (!same_file(opened, st)) return file_error(named, ESTALE);
  return fd;
}

}  // namespace

Result<UniqueFd> open_chosen_for_reading(const fs::path& source) {
  if (!path_usable(source.native())) return file_error(source, EINVAL);
  return open_chosen(AT_FDCWD, source.c_str(), 0, source);
}

Result<UniqueFd> open_chosen_for_reading_at(int folder, const std::string& name,
                                            const fs::path& named) {
  if (!path_usable(name) || name.find('/') != std::string::npos) return file_error(named, EINVAL);
  return open_chosen(folder, name.c_str(), O_NOFOLLOW, named);
}

}  // namespace util
