#include "util/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/random.h"

namespace util {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// Errors name the file the user chose: the temporary is ours, not theirs.
Error failed(const fs::path& target, int error) { return Error{target.string() + ": " + std::strerror(error)}; }

void sync_folder(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.valid()) ::fsync(dfd.get());
}

// Opens a new file for writing: never through a link, never an existing file.
int open_new(const fs::path& path, unsigned mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// Writes, syncs and closes; the first errno, or 0.
int finish(UniqueFd& fd, std::string_view bytes) {
  int failure = write_all(fd.get(), bytes);
  if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
  const int closed = fd.close();
  return failure != 0 ? failure : closed;
}

}  // namespace

Result<Temporary> create_temporary(const fs::path& target, unsigned mode) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string suffix;
    for (uint8_t b : random12()) suffix += "0123456789abcdef"[b & 15];
    fs::path path = target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
    UniqueFd fd(open_new(path, mode));
    if (fd.valid()) return Temporary{std::move(path), std::move(fd)};
    if (errno != EEXIST) return failed(target, errno);
  }
  return failed(target, EEXIST);
}

Result<void> commit_temporary(Temporary temp, const fs::path& target, bool sync_dir) {
  int failure = 0;
  if (::fsync(temp.fd.get()) != 0) failure = errno;
  const int closed = temp.fd.close();
  if (failure == 0) failure = closed;
  if (failure != 0) {
    ::unlink(temp.path.c_str());
    return failed(target, failure);
  }
  return install_file(temp.path, target, sync_dir);
}

Result<void> write_new_file(const fs::path& temp_path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(open_new(temp_path, mode));
  if (!fd.valid()) return failed(temp_path, errno);
  const int failure = finish(fd, bytes);
  if (failure != 0) {
    fd.close();
    ::unlink(temp_path.c_str());
    return failed(temp_path, failure);
  }
  return {};
}

Result<void> install_file(const fs::path& from, const fs::path& to, bool sync_dir) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int e = errno;
    ::unlink(from.c_str());
    return failed(to, e);
  }
  if (sync_dir) sync_folder(to);
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, ReplaceOptions options) {
  auto temp = create_temporary(target, options.mode);
  if (!temp) return Error{temp.error()};
  const int failure = write_all(temp->fd.get(), bytes);
  if (failure != 0) {
    temp->fd.close();
    ::unlink(temp->path.c_str());
    return failed(target, failure);
  }
  return commit_temporary(std::move(*temp), target, options.sync_dir);
}

}  // namespace util
