// SPDX-License-Identifier: LGPL-2.1-or-later
// Debugger output: where KORDAL_DEBUG_OUTPUT asks ("stderr" or a file to append to), else nowhere.
#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "file_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

enum Kind { kUnread, kNowhere, kStderr, kFile };

// The variable is read once: getenv on every line would cost a scan of the environment and
// race with any setenv of the program.
struct Target {
  std::mutex mutex;
  std::atomic<int> kind{kUnread};
  int fd = -1;

  void readLocked() {
    const char* where = std::getenv("KORDAL_DEBUG_OUTPUT");
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!where || !*where) {
      kind.store(kNowhere);
    } else if (std::string_view(where) == "stderr") {
      kind.store(kStderr);
    } else {
      fd = ::open(where, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      kind.store(fd >= 0 ? kFile : kNowhere);
    }
  }
};

Target& target() {
  static Target t;
  return t;
}

}  // namespace

void plat::rereadDebugOutputTarget() {
  auto& t = target();
  std::lock_guard lock(t.mutex);
  t.readLocked();
}

// Sends the text, as UTF-8 in one write(2), to the target of KORDAL_DEBUG_OUTPUT. Thread-safe;
// the last error is left as it was.
void OutputDebugStringW(LPCWSTR text) {
  auto& t = target();
  if (t.kind.load() == kUnread) {
    std::lock_guard lock(t.mutex);
    if (t.kind.load() == kUnread) t.readLocked();
  }
  if (t.kind.load() == kNowhere || !text) return;
  DWORD savedError = GetLastError();
  std::string bytes = plat::toUtf8(text);
  {
    std::lock_guard lock(t.mutex);
    if (t.kind.load() == kStderr)
      plat::detail::writeAll(STDERR_FILENO, bytes.data(), bytes.size());
    else if (t.kind.load() == kFile)
      plat::detail::writeAll(t.fd, bytes.data(), bytes.size());
  }
  SetLastError(savedError);
}
