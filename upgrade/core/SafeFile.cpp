// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SafeFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace upv {

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Moves `from` to `to` unless something is at `to` already (EEXIST then).
int renameNew(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails just the same on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string writeFileSafely(const std::string& path, const std::vector<uint8_t>& bytes, bool replace) {
  struct stat st {};
  if (!replace && ::lstat(path.c_str(), &st) == 0)
    return path + " already exists and is not replaced: remove it or choose another name";
  std::string temporary = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
  ::fchmod(fd, 0644);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  int error = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (replace)
      error = std::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    else
      error = renameNew(temporary, path);
  }
  if (error == 0) return "";
  ::unlink(temporary.c_str());
  if (error == EEXIST) return path + " already exists and is not replaced: remove it or choose another name";
  return "cannot write " + path + ": " + std::strerror(error);
}

}  // namespace upv
