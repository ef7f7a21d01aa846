// Debugger output: where KORDAL_DEBUG_OUTPUT asks ("stderr" or a file to append to), else nowhere.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "file_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

// The file of the last call stays open until the variable names another one.
struct Target {
  std::mutex mutex;
  std::string path;
  int fd = -1;
};

Target& target() {
  static Target t;
  return t;
}

}  // namespace

// Sends the text, as UTF-8 in one write(2), to the target of KORDAL_DEBUG_OUTPUT. Thread-safe;
// the last error is left as it was.
void OutputDebugStringW(LPCWSTR text) {
  const char* where = std::getenv("KORDAL_DEBUG_OUTPUT");
  if (!where || !*where || !text) return;
  DWORD savedError = GetLastError();
  std::string bytes = plat::toUtf8(text);
  auto& t = target();
  std::lock_guard lock(t.mutex);
  if (std::string_view(where) == "stderr") {
    plat::detail::writeAll(STDERR_FILENO, bytes.data(), bytes.size());
  } else {
    if (t.path != where) {
      if (t.fd >= 0) ::close(t.fd);
      t.path = where;
      t.fd = ::open(where, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (t.fd >= 0) plat::detail::writeAll(t.fd, bytes.data(), bytes.size());
  }
  SetLastError(savedError);
}
