// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SaveFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "Board.h"

namespace ctl {
namespace {

// Replaces an output file in one step: saveFile settles the target, fills a temporary beside it
// through writeAll and renames it into place, while an existing target that is neither a regular
// file nor a directory goes to writeInPlace. The steps pass errno values along, and fail turns the
// first one into the Failure thrown.
[[noreturn]] void fail(const std::string& path, int error) {
  throw Failure{"cannot write " + path + ": " + std::strerror(error)};
}

// 0 or the errno of the first failing write.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so it counts as EIO; looping on it might never
    // end.
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(size_t(n));
  }
  return 0;
}

void writeInPlace(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  int error = writeAll(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) fail(path, error);
}

mode_t newFileMode() {
  // umask can only be read by setting it, hence the second call that puts it back. A mask of 022
  // gives mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void saveFile(const std::string& given, std::string_view bytes) {
  std::string path = given;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) fail(given, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return writeInPlace(given, bytes);
  // A replaced file keeps its permissions; a new one gets what the umask allows.
  const mode_t mode = exists ? st.st_mode & 07777 : newFileMode();
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // "out/a.png" gives "out/.a.png.XXXXXX": the same folder keeps the rename within one file
  // system.
  std::string temporary = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail(given, errno);
  int error = ::fchmod(fd, mode) != 0 ? errno : 0;
  if (error == 0) error = writeAll(fd, bytes);
  // Synced before the rename, so the new name never stands for data still unwritten.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail(given, error);
  }
}

}  // namespace ctl
