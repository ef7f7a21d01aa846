// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace upv::cli {

std::string writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temporary = path + ".part";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + temporary + ": " + std::strerror(errno);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  int error = written == bytes.size() ? 0 : errno;
  // Flushed before the rename; otherwise a power loss could leave the new name on missing data.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closed after a failure too, but the earlier error is kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) return "";
  ::unlink(temporary.c_str());
  return "cannot write " + path + ": " + std::strerror(error ? error : EIO);
}

}  // namespace upv::cli
