/*
 * Writes whole files in three ways, each returning the errno or a Result naming the file.
 * new_file_write creates a file that must not exist yet, writes and syncs it, and unlinks it when
 * anything fails. write_new_file_first_free tries numbered names through new_file_write until one
 * is free or an existing one is accepted. install_file renames a finished file into place, and
 * replace_file chains a temporary's creation, write and commit.
 */
#include "util/files/whole_file.h"
#include "util/files/descriptors.h"
#include "util/files/temporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/fail_points.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// Writes, syncs and closes; the first errno, or 0.
int finish(UniqueFd& fd, std::string_view bytes) {
  // Sync runs only after a complete write; close runs in every case, and its error is reported
  // only when nothing failed before it.
  int failure = write_all(fd.get(), bytes);
  if (failure == 0 && sys::fsync(fd.get()) != 0) failure = errno;
  const int closed = fd.close();
  return failure != 0 ? failure : closed;
}

// Writes a new synced file at `path` (created, never through a link, never
// over an existing file), removed again when the write fails; the errno, or 0.
int new_file_write(const fs::path& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(open_new(AT_FDCWD, path.c_str(), mode, O_WRONLY));
  if (!fd.valid()) return errno;
  const int failure = finish(fd, bytes);
  // The name was created by this call, so unlinking it never removes someone else's file, and a
  // half-written file never keeps the name.
  if (failure != 0) ::unlink(path.c_str());
  return failure;
}

}  // namespace

Result<fs::path> write_new_file_first_free(const std::function<fs::path(unsigned)>& name_of, unsigned tries,
                                           std::string_view bytes, const fs::path& named,
                                           const std::function<bool(const fs::path&)>& already_there,
                                           unsigned mode) {
  for (unsigned n = 0; n < tries; ++n) {
    const fs::path path = name_of(n);
    const int failure = new_file_write(path, bytes, mode);
    if (failure == 0) return path;
    // Only EEXIST moves on to the next name; any other errno ends the search. Example: tries 3,
    // names 0 and 1 taken and rejected, name 2 free: returns name_of(2).
    if (failure != EEXIST) return file_error(named, failure);
    if (already_there && already_there(path)) return path;
  }
  return file_error(named, EEXIST);
}

Result<void> install_file(const fs::path& from, const fs::path& to, bool sync_dir) {
  if (sys::rename(from.c_str(), to.c_str()) != 0) {
    const int e = errno;
    ::unlink(from.c_str());
    return file_error(to, e);
  }
  if (sync_dir) folder_sync(folder_of(to));
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, ReplaceOptions options) {
  auto temp = options.chosen ? create_chosen_temporary(target, options.mode) : create_temporary(target, options.mode);
  if (!temp) return Error{temp.error()};
  if (auto written = write_temporary(*temp, bytes); !written) return written;
  return commit_temporary(std::move(*temp), target, options.sync_dir);
}

}  // namespace util
